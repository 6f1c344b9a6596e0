// The program Reelkeeper as a user starts it: it refuses to start without the stream library, and
// it closes its window and ends cleanly on SIGTERM and SIGINT, also on a bus library of only the
// fifteen functions.
#include "tests/recorder/recorder_support.h"
#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

extern char **environ;

using rectest::exists;
using rectest::fileText;

namespace {

const std::string kProgram = std::string(TIDELINK_APP_DIR) + "/Reelkeeper";

pid_t start(const std::string &path, const std::string &errors) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << path;
  return pid;
}

// Waits at most 10 s for PID to end; its wait status, or -1 when it did not end.
int waitFor(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

} // namespace

TEST(ProgramTest, WithoutTheStreamLibraryItSaysWhyAndMakesNoWindow) {
  rectest::requirePrivateTmp();
  testsupport::ScratchDir dir; // a path without "/App": the library is not found
  const std::string copy = dir.path() + "Reelkeeper";
  std::filesystem::copy_file(kProgram, copy);
  std::filesystem::remove("/tmp/Lumenflow.#");
  const pid_t pid = start(copy, dir.path() + "stderr");
  const int status = waitFor(pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string errors = fileText(dir.path() + "stderr");
  EXPECT_EQ(errors.rfind("Reelkeeper: ", 0), 0u) << errors;
  EXPECT_NE(errors.find("/App/liblumen_flow.so"), std::string::npos) << errors;
  EXPECT_FALSE(exists("/tmp/Lumenflow.#")) << "no window was made, so no hub was opened";
}

struct SignalCase {
  const char *name;
  int signal;
  std::string library; // the bus library beside a copy of the program; empty: the program as built
};

void PrintTo(const SignalCase &row, std::ostream *os) { *os << row.name; }

class SignalTest : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, ClosesTheWindowAndEndsCleanly) {
  rectest::requirePrivateTmp();
  testsupport::ScratchDir dir;
  std::filesystem::remove("/tmp/Lumenflow.#");
  const std::string library = GetParam().library;
  const pid_t pid =
      start(library.empty() ? kProgram : testsupport::copyIntoApp(dir, kProgram, library),
            dir.path() + "stderr");
  // The window exists once it has opened the hub.
  bool up = false;
  for (int i = 0; i < 1000 && !up; ++i) {
    up = exists("/tmp/Lumenflow.#");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(up) << fileText(dir.path() + "stderr");
  std::this_thread::sleep_for(std::chrono::milliseconds(300)); // some timer ticks
  ::kill(pid, GetParam().signal);
  const int status = waitFor(pid);
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << fileText(dir.path() + "stderr");
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         testing::Values(SignalCase{"Term", SIGTERM, ""},
                                         SignalCase{"Int", SIGINT, ""},
                                         SignalCase{"Term_on_fifteen_functions_only", SIGTERM,
                                                    TIDELINK_FIFTEEN_BUS_LIBRARY}),
                         [](const auto &info) { return std::string(info.param.name); });
