// Scripted peers for the tests of the peer manager, the status display and the hub list. The test
// runs as the simulated host of tests/e2e/netns-run (10.77.0.1 on v0); the other end of its veth
// pair, v1, goes into a network namespace of its own with the addresses 10.77.0.2 to 10.77.0.17:
// a second host on the same link. Sockets made there send and receive the control texts as other
// relays would, from their own addresses, and see the relay's broadcasts as a peer sees them.
#pragma once

#include "platform/udpsocket.h"

#include "tests/relay/window.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testpeers {

using testtransport::kHost;

// Peer addresses: 10.77.0.N for N from 2 to 17.
inline constexpr int kFirstPeer = 2;
inline constexpr int kLastPeer = 17;
std::string peerAddress(int n);

// Makes the peer host, once per process (netns-run gives the root this needs).
void makePeerHost();

// A socket made inside the peer host; used from any thread afterwards.
std::unique_ptr<platform::TUDPBlockSocket> peerSocket();

// One relay as a test plays it, at peer address N: its control port (4800) on that address and a
// sender from it.
class Peer {
public:
  explicit Peer(int n = kFirstPeer);

  const std::string &address() const { return address_; }
  // To 255.255.255.255 at the broadcast port, as a relay broadcasts.
  void broadcast(const std::string &text);
  // To PORT of the relay (its control port by default).
  void toRelay(const std::string &text, uint16_t port = 4800);
  // The next datagram on the peer's control port, with the event loop running meanwhile (the
  // relay's ticks run there); nullopt when none came within MS.
  std::optional<std::string> awaitControl(int ms = 3000);
  // Where the last datagram of awaitControl() came from.
  std::string lastSender() const { return control_->SenderAddress(); }
  // A socket on PORT of the peer's address, for record datagrams.
  std::unique_ptr<platform::TUDPBlockSocket> listenOn(uint16_t port) const;

private:
  std::string address_;
  std::unique_ptr<platform::TUDPBlockSocket> control_;
  std::unique_ptr<platform::TUDPBlockSocket> sender_;
};

// The broadcasts that reach the peer host on one port: the relay's control broadcasts (4799) or
// its monitor messages (4796).
class BroadcastListener {
public:
  explicit BroadcastListener(uint16_t port);
  // Takes datagrams (running the event loop) until one satisfies MATCH; false after MS.
  bool await(const std::function<bool(const std::string &)> &match, int ms = 3000);
  bool await(const std::string &text, int ms = 3000) {
    return await([&](const std::string &got) { return got == text; }, ms);
  }
  // Everything waiting now, in order of arrival.
  std::vector<std::string> drain();

private:
  std::unique_ptr<platform::TUDPBlockSocket> socket_;
};

// A UDP datagram as it left this host.
struct Sent {
  std::string to;   // destination address, dotted decimal
  uint16_t port;    // destination port
  std::string text; // the payload
  bool operator==(const Sent &) const = default;
};
void PrintTo(const Sent &d, std::ostream *os);

// The UDP datagrams this host sends on its link (v0) from the tap's making on, in the order in
// which they left: a packet socket gets each as it is handed to the link, on the sending thread,
// so the order is the order of the sends, whichever sockets and threads made them.
class WireTap {
public:
  WireTap();
  ~WireTap();
  WireTap(const WireTap &) = delete;
  WireTap &operator=(const WireTap &) = delete;
  // What left since the making or the last call.
  std::vector<Sent> sent();

private:
  int fd_ = -1;
};

// Sends TEXT on the relay's broadcast port from one of its own addresses, as its own broadcasts
// come back to it.
void broadcastFromHost(const std::string &text);

// A bus stream that this test writes: PATH (a directory and a name), HEADER in its header area;
// closed and its buffer file removed at the end.
class LocalStream {
public:
  LocalStream(const std::string &path, const std::string &header);
  ~LocalStream();
  LocalStream(const LocalStream &) = delete;
  LocalStream &operator=(const LocalStream &) = delete;
  void write(const dataformat::TDataArray &rec);
  const std::string &path() const { return path_; }

private:
  std::string path_;
  void *wh_ = nullptr;
};

// A stream header as lfsource writes it: NAME at RATE Hz, VALUES values per record (the event
// code included), one constituent stream.
std::string streamHeader(const std::string &name, int values, int rate = 500);

// Fills the input slots up to COUNT with inputs for offers from the first peer address, OTHER.
using testtransport::fillInputs;

// How many lines of the relay log are exactly LINE.
int logCount(const std::string &line);
// The lines of the relay log that begin with PREFIX, in order.
std::vector<std::string> logLinesStarting(const std::string &prefix);

// A relay window for each test, made after the peer control state is reset, with the own address
// already learnt (unless the test asks otherwise); in hub mode, the hub's handles closed after.
class PeerTest : public testtransport::WindowTest {
protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;
  // Sends a text that the relay logs and ignores on the broadcast port, and waits until it is in
  // the log: everything sent there before it has been handled then.
  void settleBroadcasts();
  // The same for the control port, through a port reply from a peer with no offer pending.
  void settleControl();

  // False in a fixture that wants the window fresh, before any tick has run.
  virtual bool learnOwnAddress() const { return true; }
};

} // namespace testpeers
