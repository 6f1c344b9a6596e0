// The program build/App/tidelink as a user starts it, in a simulated host: it comes up and says
// so on the broadcast port, also on a bus library of only the fifteen functions, and a signal
// closes it as its window's close box would; without the bus library next to it, it names the
// path it tried and ends before any window exists.
#include "core/ulflib.h"

#include "platform/files.h"
#include "platform/udpsocket.h"

#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

const std::string kHost = "10.77.0.1";

// True once COND holds, checked for about 10 s.
bool eventually(const std::function<bool()> &cond) {
  for (int i = 0; i < 1000 && !cond(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return cond();
}

// A started program; killed outright if a test leaves it running.
class Program {
public:
  Program(const std::string &path, const std::string &errorFile = "/dev/null") {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    std::string arg0 = path;
    char *argv[] = {arg0.data(), nullptr};
    const int failed = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed)
      throw std::runtime_error("cannot start " + path);
  }
  ~Program() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program &) = delete;
  Program &operator=(const Program &) = delete;

  void signal(int sig) { kill(pid_, sig); }

  // The wait status once the program has ended, within about 10 s; -1 when it has not.
  int waitForEnd() {
    for (int i = 0; i < 1000; ++i) {
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

private:
  pid_t pid_ = -1;
};

// Holds the broadcast port before the relay starts, so that the relay's own receiver stays silent
// and everything it broadcasts comes here.
class BroadcastPort {
public:
  BroadcastPort() {
    socket_.Bind("0.0.0.0", "4799");
    EXPECT_EQ(socket_.LastError(), 0) << socket_.LastErrorDesc();
  }
  // The next datagram from this host within 10 s, "" when none came.
  std::string next() {
    std::string text = socket_.RecvPacket(10000);
    if (!text.empty()) {
      EXPECT_EQ(socket_.SenderAddress(), kHost);
    }
    return text;
  }
  std::string nextWithin(int ms) { return socket_.RecvPacket(ms); }

private:
  platform::TUDPBlockSocket socket_;
};

const std::string kProgram = std::string(TIDELINK_APP_DIR) + "/tidelink";

struct SignalCase {
  const char *name;
  int signal;
  std::string library; // the bus library beside a copy of the program; empty: the program as built
};

void PrintTo(const SignalCase &row, std::ostream *os) { *os << row.name; }

class ProgramSignal : public ::testing::TestWithParam<SignalCase> {};

TEST_P(ProgramSignal, StartsAndClosesCleanly) {
  ASSERT_EQ(platform::TUDPBlockSocket::LocalName(), "tlhost") << "run through tests/e2e/netns-run";
  testsupport::ScratchDir scratch;
  const std::string library = GetParam().library;
  BroadcastPort port;
  Program relay(library.empty() ? kProgram : testsupport::copyIntoApp(scratch, kProgram, library));
  EXPECT_EQ(port.next(), "^"); // the window exists: its creation broadcasts the discovery
  relay.signal(GetParam().signal);
  EXPECT_EQ(port.next(), "x"); // closed as a user closes it: with the farewell
  const int status = relay.waitForEnd();
  ASSERT_NE(status, -1) << "still running";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // It hosted the hub; its buffer file is now a left-over that the next start sweeps away.
  // (The kernel may drop the ended process's lock a moment after it was reaped.)
  EXPECT_TRUE(eventually([] { return platform::files::isLeftOver("/tmp/Lumenflow.#"); }));
  fs::remove("/tmp/Lumenflow.#");
}

INSTANTIATE_TEST_SUITE_P(Signals, ProgramSignal,
                         ::testing::Values(SignalCase{"TERM", SIGTERM, ""},
                                           SignalCase{"INT", SIGINT, ""},
                                           SignalCase{"TERM_on_fifteen_functions_only", SIGTERM,
                                                      TIDELINK_FIFTEEN_BUS_LIBRARY}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Program, WithoutTheBusLibraryNamesThePathAndEndsWith1) {
  testsupport::ScratchDir scratch;
  fs::create_directory(scratch.path() + "App");
  const std::string copy = scratch.path() + "App/tidelink";
  fs::copy_file(kProgram, copy);
  const std::string errors = scratch.path() + "stderr.txt";

  BroadcastPort port;
  Program relay(copy, errors);
  const int status = relay.waitForEnd();
  ASSERT_NE(status, -1) << "still running";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  std::ifstream in(errors);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find(ulflib::libraryPathFor(copy)), std::string::npos) << text.str();
  EXPECT_EQ(text.str().rfind("tidelink: ", 0), 0u) << text.str();
  EXPECT_EQ(port.nextWithin(100), ""); // no window was made
}

} // namespace
