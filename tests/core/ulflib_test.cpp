#include "tests/support/bus.h"
#include "core/ulflib.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace fs = std::filesystem;

struct PathCase {
  const char *name;
  std::string program;
  std::string library;
};

class LibraryPath : public testing::TestWithParam<PathCase> {};

TEST_P(LibraryPath, FollowsTheFirstApp) {
  EXPECT_EQ(ulflib::libraryPathFor(GetParam().program), GetParam().library);
}

INSTANTIATE_TEST_SUITE_P(
    Rule, LibraryPath,
    testing::Values(
        PathCase{"bundle", "/Users/lab/App/tidelink.app/Contents/MacOS/tidelink",
                 "/Users/lab//App/liblumen_flow.so"},
        PathCase{"applications", "/Applications/tools/tidelink", "//App/liblumen_flow.so"},
        PathCase{"relative_without_app", "./tidelink", "/App/liblumen_flow.so"},
        PathCase{"build_tree", "/work/main/build/App/tidelink", "/work/main/build//App/liblumen_flow.so"},
        PathCase{"app_at_252", std::string(251, 'x') + "/App/t", std::string(251, 'x') + "//App/liblumen_flow.so"},
        PathCase{"app_past_252", std::string(252, 'x') + "/App/t", "/App/liblumen_flow.so"},
        PathCase{"empty", "", "/App/liblumen_flow.so"}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

struct ProcessResult {
  int status;
  std::string output;
};

ProcessResult run(const std::string &command) {
  ProcessResult r{-1, {}};
  FILE *p = popen((command + " 2>&1").c_str(), "r");
  if (!p)
    return r;
  char buf[512];
  while (fgets(buf, sizeof buf, p))
    r.output += buf;
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

} // namespace

TEST(Binding, StartsFromTheProgramsAppDirectory) {
  testsupport::ScratchDir dir;
  fs::create_directories(dir.path() + "App");
  fs::copy_file(ULFLIB_PROBE, dir.path() + "App/probe");
  fs::copy_file(TIDELINK_BUS_LIBRARY, dir.path() + "App/liblumen_flow.so");
  const ProcessResult r = run(dir.path() + "App/probe");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("/App/liblumen_flow.so 1"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[]"), std::string::npos) << "finalisation empties the path: " << r.output;
}

TEST(Binding, StopsWithTheTriedPathWhenTheLibraryIsMissing) {
  testsupport::ScratchDir dir;
  fs::create_directories(dir.path() + "App");
  fs::copy_file(ULFLIB_PROBE, dir.path() + "App/probe");
  const ProcessResult r = run(dir.path() + "App/probe");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find(dir.path() + "/App/liblumen_flow.so"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("No such file"), std::string::npos) << r.output;
}

TEST(Binding, StopsWhenASymbolIsMissing) {
  testsupport::ScratchDir dir;
  fs::create_directories(dir.path() + "App");
  fs::copy_file(ULFLIB_PROBE, dir.path() + "App/probe");
  // A library with only the first of the fifteen symbols.
  const std::string stub = dir.path() + "stub.c";
  FILE *f = fopen(stub.c_str(), "w");
  ASSERT_TRUE(f);
  fputs("int ds_OpenWrite;\n", f);
  fclose(f);
  ASSERT_EQ(run("cc -shared -fPIC -o " + dir.path() + "App/liblumen_flow.so " + stub).status, 0);
  const ProcessResult r = run(dir.path() + "App/probe");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.output.find("lacks ds_CloseWrite"), std::string::npos) << r.output;
}
