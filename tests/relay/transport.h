// Helpers of the tests of the relay's modules, without the window: a relay view per test (the
// modules reach the buffer directory and the log through it), waiting while the event loop runs
// the hand-offs, records, datagrams from a chosen local address, and reading a bus stream back.
// The window's tests add theirs in tests/relay/window.h.
#pragma once

#include "core/dataformat.h"

#include "platform/udpsocket.h"

#include "tests/relay/recordingview.h"
#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace testtransport {

// This simulated host's address (tests/e2e/netns-run) and a second one that add2ndAddress() puts on
// the other end of its veth pair.
inline const std::string kHost = "10.77.0.1";
inline const std::string kOther = "10.77.0.2";

// Loads the built bus and starts the relay's modules but the window's as the program does.
void startRelayModules();

// The modules' own tests: a relay view without a window for every test. What a test leaves in
// the slot tables and the manual listeners is stopped at its end, as the window's destroy
// handler would stop it.
class ModuleTest : public ::testing::Test {
protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<testrelayview::RecordingView> view;
};

// Runs the event loop (and with it the hand-offs) until COND holds; false after 10 s.
bool waitUntil(const std::function<bool()> &cond);
// Runs the event loop for about MS milliseconds.
void runEvents(int ms);

// An initialised record with N values, every field set from SEED so that a copy can be checked.
dataformat::TDataArray record(int32_t n, int32_t seed);

// A stream header as a peer offers it: the stream NAME at RATE Hz with one constituent stream.
std::string offerHeader(const std::string &name, const std::string &rate = "512");

// Fills the input slots up to COUNT with inputs for offers from OTHER (the header offerHeader("s"
// + the slot's index from 0)), each on the next free data port.
void fillInputs(int count);

// Puts OTHER on the peer end of the veth pair, once.
void add2ndAddress();

// A socket that sends datagrams from address FROM to 10.77.0.1:PORT.
class Sender {
public:
  Sender(uint16_t port, const std::string &from = kHost);
  void send(const void *bytes, std::size_t length);
  void send(const dataformat::TDataArray &rec) {
    send(&rec, dataformat::storedImageBytes(rec.NITEMS));
  }

private:
  platform::TUDPBlockSocket sock_;
};

// A record read back from a bus stream, with the length the bus reports.
struct Read {
  dataformat::TDataArray rec;
  uint32_t length;
};
// Every record waiting on RH.
std::vector<Read> readAll(void *rh);

// The kernel's view of this host's UDP sockets bound to PORT: what waits in their receive queues
// (bytes), and the datagrams they dropped for full receive buffers.
struct SocketQueue {
  int64_t waiting = 0;
  int64_t dropped = 0;
};
SocketQueue socketQueue(uint16_t port);
// Waits, without running the event loop, until nothing waits in the receive queues at PORT: a
// thread has taken what was sent there. False after 10 s.
bool waitTaken(uint16_t port);

// True when PORT can be bound on this host (nobody listens on it).
bool portFree(uint16_t port);

// True when PATH exists (any kind of entry).
bool exists(const std::string &path);

// The bytes of the file PATH; empty when it cannot be read.
std::string fileText(const std::string &path);

// A writer outside the system (build/App/lfsource) writing the stream /tmp/NAME at 10 Hz, as a
// running program holds its buffer file; stopped and its buffer file removed at the end.
class OtherProcess {
public:
  explicit OtherProcess(const std::string &name);
  ~OtherProcess();
  OtherProcess(const OtherProcess &) = delete;
  OtherProcess &operator=(const OtherProcess &) = delete;

private:
  std::string path_;
  pid_t pid_ = -1;
};

// A shell script that another user of this computer runs (user and group 65534, no further
// groups, in "/", which he can reach), as any local program could; stopped at the end.
class OtherUser {
public:
  explicit OtherUser(const std::string &script);
  ~OtherUser();
  OtherUser(const OtherUser &) = delete;
  OtherUser &operator=(const OtherUser &) = delete;

private:
  pid_t pid_ = -1;
};

// Runs SCRIPT as that other user to its end; throws unless it ends with status 0.
void runAsOtherUser(const std::string &script);

} // namespace testtransport
