/*
 * Checks how the bus library is located and bound at start-up. The path rule is tested in this
 * process as a plain function, while binding is tested in a child process: the probe is copied
 * into a scratch App directory, run through the shell and judged by its exit status and printed
 * text. Beside it lies a working library, none at all, or a stub compiled during the test that
 * lacks some symbols.
 */
#include "core/ulflib.h"

#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <ostream>
#include <string>

struct PathCase {
  const char *name;
  std::string program;
  std::string library;
};

class LibraryPath : public testing::TestWithParam<PathCase> {};

TEST_P(LibraryPath, FollowsTheFirstApp) {
  EXPECT_EQ(ulflib::libraryPathFor(GetParam().program), GetParam().library);
}

// The result is the text before the first "App" plus "/App/liblumen_flow.so", so a slash before
// the match comes out doubled. A match inside a word counts too: "/Applications/tools/tidelink" is
// cut to "/". The match may start at zero-based position 252 at the latest; after 252 x and a
// slash it starts at 253 and the path is treated as having none.
INSTANTIATE_TEST_SUITE_P(
    Rule, LibraryPath,
    testing::Values(
        PathCase{"bundle", "/Users/lab/App/tidelink.app/Contents/MacOS/tidelink",
                 "/Users/lab//App/liblumen_flow.so"},
        PathCase{"applications", "/Applications/tools/tidelink", "//App/liblumen_flow.so"},
        PathCase{"relative_without_app", "./tidelink", "/App/liblumen_flow.so"},
        PathCase{"build_tree", "/work/main/build/App/tidelink",
                 "/work/main/build//App/liblumen_flow.so"},
        PathCase{"app_at_252", std::string(251, 'x') + "/App/t",
                 std::string(251, 'x') + "//App/liblumen_flow.so"},
        PathCase{"app_past_252", std::string(252, 'x') + "/App/t", "/App/liblumen_flow.so"},
        PathCase{"empty", "", "/App/liblumen_flow.so"}),
    [](const auto &info) { return std::string(info.param.name); });

namespace {

struct ProcessResult {
  int status;
  std::string output;
};

// Standard error is joined to the output because the probe reports a load error there. The status
// stays -1 if the pipe cannot be opened or the shell does not exit normally.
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

struct LibraryCase {
  const char *name;
  std::string library;
  std::string
      bound; // what the probe prints after the path: a function of the fifteen, the lap count
};

void PrintTo(const LibraryCase &row, std::ostream *os) { *os << row.name; }

class AppDirectory : public testing::TestWithParam<LibraryCase> {};

TEST_P(AppDirectory, StartsWithTheLibraryBesideTheProgram) {
  testsupport::ScratchDir dir;
  const ProcessResult r = run(testsupport::copyIntoApp(dir, ULFLIB_PROBE, GetParam().library));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("/App/liblumen_flow.so " + GetParam().bound + "\n"), std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("[]"), std::string::npos)
      << "finalisation empties the path: " << r.output;
}

// The lap count is optional: without it the probe must still exit with 0 and print "1 0".
INSTANTIATE_TEST_SUITE_P(Library, AppDirectory,
                         testing::Values(LibraryCase{"bus", TIDELINK_BUS_LIBRARY, "1 1"},
                                         LibraryCase{"fifteen_functions_only",
                                                     TIDELINK_FIFTEEN_BUS_LIBRARY, "1 0"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Binding, StopsWithTheTriedPathWhenTheLibraryIsMissing) {
  testsupport::ScratchDir dir;
  const ProcessResult r = run(testsupport::copyIntoApp(dir, ULFLIB_PROBE));
  EXPECT_EQ(r.status, 1);
  // The scratch path already ends in a slash, so this expects the doubled slash that the path rule
  // produces.
  EXPECT_NE(r.output.find(dir.path() + "/App/liblumen_flow.so"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("No such file"), std::string::npos) << r.output;
}

struct MissingCase {
  const char *name;
  std::string defined; // the C source of a library that defines only these symbols
  std::string missing; // the first symbol that the binding finds missing
};

class MissingSymbol : public testing::TestWithParam<MissingCase> {};

TEST_P(MissingSymbol, StopsTheStartUp) {
  testsupport::ScratchDir dir;
  const std::string probe = testsupport::copyIntoApp(dir, ULFLIB_PROBE);
  const std::string stub = dir.path() + "stub.c";
  FILE *f = fopen(stub.c_str(), "w");
  ASSERT_TRUE(f);
  fputs(GetParam().defined.c_str(), f);
  fclose(f);
  // Plain int variables are enough in the stub, since the binding stops at a name it cannot find
  // before anything is called.
  ASSERT_EQ(run("cc -shared -fPIC -o " + dir.path() + "App/liblumen_flow.so " + stub).status, 0);
  const ProcessResult r = run(probe);
  EXPECT_EQ(r.status, 1);
  // The colon ends the symbol name, so a longer name with the same beginning would not pass.
  EXPECT_NE(r.output.find("lacks " + GetParam().missing + ":"), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(
    Library, MissingSymbol,
    testing::Values(MissingCase{"all_but_the_first", "int ds_OpenWrite;\n", "ds_CloseWrite"},
                    MissingCase{
                        "all_but_the_last",
                        "int ds_OpenWrite, ds_CloseWrite, ds_GetXMLPtr, ds_Write, ds_TimestampMs,"
                        " ds_OpenRead, ds_CloseRead, ds_Read, ds_Peek, ds_ReadPtr, ds_NodesToRead,"
                        " ds_WritePos, ds_WrHandle, ds_HeadPos;\n",
                        "ds_TailPos"}),
    [](const auto &info) { return std::string(info.param.name); });
