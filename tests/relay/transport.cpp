/*
 * Prepares, drives and observes the relay's modules for their tests. A fixture sweeps /tmp before
 * it makes the view, and frees slots and listeners before it drops the view. waitUntil and
 * runEvents pump the Qt event loop on the calling thread so that hand-offs run there, while
 * waitTaken only sleeps and polls the kernel's table through socketQueue. Foreign writers and
 * users are real child processes, started through spawn and reaped with waitpid.
 */
#include "tests/relay/transport.h"

#include "core/ulflib.h"
#include "core/uxmlutils.h"

#include "platform/files.h"

#include "relay/ucontrol.h"
#include "relay/uforward.h"
#include "relay/urelaymodules.h"
#include "relay/uthreadin.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace testtransport {

// ASSERT_TRUE returns from this function only, so a caller carries on after a failure here.
void startRelayModules() {
  ASSERT_TRUE(urelaymodules::initialization("relay test", TIDELINK_BUS_LIBRARY));
}

void ModuleTest::SetUpTestSuite() { startRelayModules(); }

void ModuleTest::SetUp() {
  // /tmp as each test with a window finds it after the window's start-up sweep.
  for (const std::string &name : platform::files::listBySuffix("/tmp/", ".#", 1000).names)
    platform::files::deleteIfLeftOver("/tmp/" + name);
  view = std::make_unique<testrelayview::RecordingView>();
}

// The view goes last, as the modules still reach the log through it while they stop.
void ModuleTest::TearDown() {
  uforward::FREEALLUDPS();
  uthreadin::FREELISTENERS();
  view.reset();
}

// COND is tested before the clock, so one that already holds returns true without running any
// events.
bool waitUntil(const std::function<bool()> &cond) {
  QElapsedTimer clock;
  clock.start();
  while (!cond()) {
    if (clock.elapsed() > 10000)
      return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void runEvents(int ms) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// record(2, 3) gives the timestamps 3000 and 2993, USERDATA 3 to 8, MASKIS24 from 9 and BUF
// 300000, 300001. N is not checked and must fit BUF.
dataformat::TDataArray record(int32_t n, int32_t seed) {
  dataformat::TDataArray rec{};
  rec.INIT();
  rec.NITEMS = n;
  rec.TIMESTAMPDEST = seed * 1000;
  rec.TIMESTAMPORIG = seed * 1000 - 7;
  for (int i = 0; i < 6; ++i)
    rec.USERDATA[i] = seed + i;
  for (int i = 0; i < 20; ++i)
    rec.MASKIS24[i] = seed * 3 + i;
  for (int32_t i = 0; i < n; ++i)
    rec.BUF[i] = seed * 100000 + i;
  return rec;
}

// NAME and RATE go in unescaped, so they must not hold characters special to XML.
std::string offerHeader(const std::string &name, const std::string &rate) {
  return "<?xml version=\"1.0\"?>\n<info bytes=\"4\" sampling_rate=\"" + rate +
         "\">\n  <stream name=\"" + name +
         "\"/>\n  <sample_data bytes=\"4\" items=\"9\">\n    <emg items=\"9\"/>\n"
         "  </sample_data>\n  <items value=\"9\"/>\n</info>";
}

void fillInputs(int count) {
  // Counting starts at the slots in use: with 2 taken and COUNT 4, only s2 and s3 are added.
  for (int k = uforward::NUDPINS; k < count; ++k)
    uforward::ADDUDPIN(new uthreadin::TUdpInThread(offerHeader("s" + std::to_string(k)), kOther,
                                                   uforward::NEXTDATAPORT()),
                       uforward::FINDUDPIN());
}

void add2ndAddress() {
  static std::once_flag once;
  // The address outlives a test, and adding it again would make ip fail. A failed assertion leaves
  // the lambda normally, so later calls do not retry.
  std::call_once(
      once, [] { ASSERT_EQ(std::system(("ip addr add " + kOther + "/24 dev v1").c_str()), 0); });
}

Sender::Sender(uint16_t port, const std::string &from) {
  // Binding first fixes the source address; port "0" lets the kernel choose the port.
  sock_.Bind(from, "0");
  sock_.Connect(kHost, std::to_string(port));
  EXPECT_EQ(sock_.LastError(), 0) << sock_.LastErrorDesc();
}

void Sender::send(const void *bytes, std::size_t length) {
  sock_.SendBuffer(bytes, length);
  EXPECT_EQ(sock_.LastError(), 0) << sock_.LastErrorDesc();
}

std::vector<Read> readAll(void *rh) {
  std::vector<Read> out;
  for (;;) {
    // A fresh zeroed Read each time keeps values of a longer earlier record from standing behind a
    // shorter one.
    Read r{};
    r.length = ulflib::DS_READ(rh, &r.rec);
    if (r.length == 0)
      return out;
    out.push_back(r);
  }
}

SocketQueue socketQueue(uint16_t port) {
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line); // the column names
  SocketQueue q;
  char local[64], remote[64];
  unsigned long long tx, rx, drops;
  int slot, state;
  while (std::getline(table, line)) {
    // sl local rem st tx:rx tr:when retrnsmt uid timeout inode ref pointer drops
    if (std::sscanf(line.c_str(), "%d: %63s %63s %x %llx:%llx %*s %*s %*s %*s %*s %*s %*s %llu",
                    &slot, local, remote, &state, &tx, &rx, &drops) != 7)
      continue;
    const char *colon = std::strrchr(local, ':');
    // The port follows the colon in hexadecimal: 4801 stands as 12C1. Sockets sharing the port are
    // added up.
    if (colon && std::strtoul(colon + 1, nullptr, 16) == port) {
      q.waiting += static_cast<int64_t>(rx);
      q.dropped += static_cast<int64_t>(drops);
    }
  }
  return q;
}

// An empty queue shows that the datagrams were taken, not that they were handled. A port without a
// socket counts as empty too.
bool waitTaken(uint16_t port) {
  for (int i = 0; i < 10000; ++i) {
    if (socketQueue(port).waiting == 0)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

bool portFree(uint16_t port) {
  platform::TUDPBlockSocket probe;
  probe.Bind("0.0.0.0", std::to_string(port));
  return probe.LastError() == 0;
}

bool exists(const std::string &path) {
  struct stat st;
  // lstat does not follow links, so a dangling symbolic link exists as well.
  return lstat(path.c_str(), &st) == 0;
}

std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

namespace {

// Starts ARGS (the program first) in the folder DIR.
pid_t spawn(std::vector<std::string> args, const char *dir) {
  // The pointers lead into ARGS, which is held by value and so lives until posix_spawn returns.
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir);
  pid_t pid = -1;
  // posix_spawn returns its error instead of setting errno, and searches no PATH, so the program
  // needs a path.
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    throw std::runtime_error("cannot start " + args[0]);
  return pid;
}

// A child that has already ended keeps its pid until waitpid reaps it, so the signal cannot hit
// another process. The wait has no time limit.
void stop(pid_t pid) {
  kill(pid, SIGTERM);
  int status;
  waitpid(pid, &status, 0);
}

} // namespace

OtherProcess::OtherProcess(const std::string &name) : path_("/tmp/" + name + ".#") {
  pid_ = spawn(
      {std::string(TIDELINK_APP_DIR) + "/lfsource", name, "--dir", "/tmp/", "--rate", "10"}, ".");
  // Ready once its header is in the file; probing its lock instead could get in its way.
  for (int i = 0; i < 2000; ++i) {
    if (fileText(path_).find("sampling_rate=\"10\"") != std::string::npos)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  throw std::runtime_error("lfsource never opened " + path_);
}

OtherProcess::~OtherProcess() {
  // The writer must have ended before its file is removed; a file already gone is no error.
  stop(pid_);
  std::error_code ignored;
  std::filesystem::remove(path_, ignored);
}

namespace {

// SCRIPT run by the other user, in "/".
pid_t spawnAsOtherUser(const std::string &script) {
  // setpriv replaces itself with bash, so the returned pid is the shell's and stop() signals it
  // directly.
  return spawn({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/bin/bash",
                "-c", script},
               "/");
}

} // namespace

OtherUser::OtherUser(const std::string &script) : pid_(spawnAsOtherUser(script)) {}

OtherUser::~OtherUser() { stop(pid_); }

void runAsOtherUser(const std::string &script) {
  int status = 0;
  // The exit status means something only after a normal exit, so WIFEXITED comes first; a script
  // killed by a signal throws too.
  if (waitpid(spawnAsOtherUser(script), &status, 0) < 0 || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    throw std::runtime_error("the other user's script failed: " + script);
}

} // namespace testtransport
