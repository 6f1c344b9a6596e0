// The bus tools as separate processes: lfsource writes a stream that lfcat prints, with the header
// relations the programs rely on and the recomputable pattern of lfpattern.h; both refuse bad
// arguments with one line and status 2.
#include "core/ulflib.h"

#include "lumenflow/lfpattern.h"

#include "tests/lumenflow/process.h"
#include "tests/support/bus.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using busprocess::exitStatus;

namespace {

// Runs the two programs as child processes and judges them by what a user could see: exit status,
// printed output and the stream file left on disk. A test has its tool started with output sent to
// files, waits for its end and then reads those files, so the text is complete when it is checked.
// Tests that need records first let lfsource write a stream into a scratch directory, then have
// lfcat print it and compare the lines with values computed here. File locks tell whether a stream
// is still in use.
const std::string kApp = TIDELINK_APP_DIR;

// A status of -1 means that no child was waited for; a tool killed by a signal shows as 128 + the
// signal, so neither can pass for the 0, 1 or 2 that the tests expect.
struct Result {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string, so a missing output file looks like a
// tool that printed nothing.
std::string slurp(const std::string &p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Starts TOOL (in the App directory) with ARGS, its output going to OUT and ERR.
pid_t start(const std::string &tool, const std::vector<std::string> &args, const std::string &out,
            const std::string &err) {
  // Returns in the parent at once, while the tool still runs. The caller has to pass the pid to
  // exitStatus(), which reaps the child and tells that its output is complete.
  const pid_t pid = fork();
  if (pid == 0) {
    // O_TRUNC matters because run() uses the same two files for each tool of a test: without it,
    // the tail of a longer earlier output would follow a shorter new one.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The copies on descriptors 1 and 2 stay open across execv, so the tool writes to the files
    // without knowing of them.
    dup2(o, 1);
    dup2(e, 2);
    std::vector<std::string> all{kApp + "/" + tool};
    all.insert(all.end(), args.begin(), args.end());
    // These pointers reach into the strings of ALL, which must not grow or change from here to
    // execv. The closing null pointer marks the end of the list.
    std::vector<char *> argv;
    for (auto &a : all)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only when execv fails, as for a program that was not built. _exit skips the exit
    // handlers and buffered output copied from the test process, and 127 differs from the statuses
    // the tests expect.
    _exit(127);
  }
  return pid;
}

class Tools : public testing::Test {
protected:
  // Blocks until the tool ends, so a source without --seconds has to go through start() instead.
  Result run(const std::string &tool, const std::vector<std::string> &args) {
    const std::string out = logs.path() + "out", err = logs.path() + "err";
    Result r;
    r.status = exitStatus(start(tool, args, out, err));
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  // Kept apart from the logs so that an empty directory proves that no stream was made.
  testsupport::ScratchDir dir;  // the streams
  testsupport::ScratchDir logs; // the tools' output
};

// A final newline adds no empty line: "a\nb\n" and "a\nb" both give two lines, and an empty text
// gives none.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    v.push_back(l);
  return v;
}

// One record line of lfcat: its key=value fields, lists split at commas.
std::map<std::string, std::vector<long long>> fields(const std::string &line) {
  // The line "user=3,0 items=12" gives user {3, 0} and items {12}. A key that comes twice gathers
  // both lists, and stoll throws on a value that does not start with a number, which fails the
  // test.
  std::map<std::string, std::vector<long long>> f;
  std::istringstream in(line);
  for (std::string tok; in >> tok;) {
    const auto eq = tok.find('=');
    auto &values = f[tok.substr(0, eq)];
    std::istringstream list(tok.substr(eq + 1));
    for (std::string v; std::getline(list, v, ',');)
      values.push_back(std::stoll(v));
  }
  return f;
}

// Tries for the exclusive lock without waiting, which fails while another holder has a shared or
// an exclusive one. A lock won here goes again with close(). The file has to exist, which the
// caller asserts first, as a failed flock of any cause counts as locked.
bool lockedBySomeone(const std::string &file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  const bool locked = flock(fd, LOCK_EX | LOCK_NB) != 0;
  close(fd);
  return locked;
}

// The lock of a process that has ended can outlast its reaping by a moment on a busy machine, so
// the exclusive lock of a sweep is waited for, however long that moment lasts.
bool leftOver(const std::string &file) {
  const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // Without LOCK_NB this waits until the other holders are gone, so false means a file that could
  // not be opened or locked, not one that is busy.
  const bool free = fd >= 0 && flock(fd, LOCK_EX) == 0;
  close(fd);
  return free;
}

} // namespace

// --- arguments

struct ArgCase {
  // Becomes the end of the test's name, so it may hold only letters, digits and underscores and
  // must be unique in the table.
  const char *name;
  const char *tool;
  std::vector<std::string> args; // after "--dir SCRATCH"
};

// Tools is already a gtest fixture, so just the parameter interface is added; a row gets fresh
// scratch directories.
class BadArguments : public Tools, public testing::WithParamInterface<ArgCase> {};

TEST_P(BadArguments, EndWithOneLineAndStatusTwo) {
  // The directory goes first so that a row can end in an option without its value: with "--dir"
  // after it, "--seconds" would take that as its value. It also puts a stream made by mistake
  // where the last check finds it.
  std::vector<std::string> args{"--dir", dir.path()};
  args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
  const Result r = run(GetParam().tool, args);
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
  // rfind from position 0 can match only at the start, so this asks whether the line begins with
  // the tool's name.
  EXPECT_EQ(r.err.rfind(std::string(GetParam().tool) + ": ", 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(fs::is_empty(dir.path())) << "no stream made";
}

// The upper limits are tried one step beyond: 641 channels are refused here, while 640 are
// accepted in the header test below. "--rate=" passes an empty value, unlike "--seconds" at the
// end, which has none at all.
INSTANTIATE_TEST_SUITE_P(
    Rows, BadArguments,
    testing::Values(ArgCase{"source_without_name", "lfsource", {}},
                    ArgCase{"source_unknown_option", "lfsource", {"s", "--speed", "5"}},
                    ArgCase{"source_rate_zero", "lfsource", {"s", "--rate", "0"}},
                    ArgCase{"source_rate_word", "lfsource", {"s", "--rate", "fast"}},
                    ArgCase{"source_rate_with_unit", "lfsource", {"s", "--rate", "500Hz"}},
                    ArgCase{"source_rate_too_high", "lfsource", {"s", "--rate", "100001"}},
                    ArgCase{"source_rate_empty", "lfsource", {"s", "--rate="}},
                    ArgCase{"source_rate_twice", "lfsource", {"s", "--rate", "5", "--rate", "6"}},
                    ArgCase{"source_channels_too_many", "lfsource", {"s", "--channels", "641"}},
                    ArgCase{"source_channels_negative", "lfsource", {"s", "--channels", "-1"}},
                    ArgCase{"source_seconds_zero", "lfsource", {"s", "--seconds", "0"}},
                    ArgCase{"source_seconds_negative", "lfsource", {"s", "--seconds", "-1"}},
                    ArgCase{"source_seconds_exponent", "lfsource", {"s", "--seconds", "1e3"}},
                    ArgCase{"source_seconds_without_value", "lfsource", {"s", "--seconds"}},
                    ArgCase{"source_event_every_word", "lfsource", {"s", "--event-every", "often"}},
                    ArgCase{"source_two_names", "lfsource", {"a", "b"}},
                    ArgCase{"source_name_with_slash", "lfsource", {"a/b"}},
                    ArgCase{"source_name_dot_dot", "lfsource", {".."}},
                    ArgCase{"cat_without_name", "lfcat", {}},
                    ArgCase{"cat_count_zero", "lfcat", {"s", "--count", "0"}},
                    ArgCase{"cat_count_with_tail", "lfcat", {"s", "--count", "3x"}},
                    ArgCase{"cat_follow_with_value", "lfcat", {"s", "--follow=yes"}},
                    ArgCase{"cat_unknown_option", "lfcat", {"s", "--tail"}},
                    ArgCase{"cat_two_names", "lfcat", {"a", "b"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Tools, HelpPrintsUsageAndSucceeds) {
  for (const char *tool : {"lfsource", "lfcat"}) {
    const Result r = run(tool, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(std::string("usage: ") + tool + " NAME", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// Status 1 sets a failure at run time apart from the 2 of bad arguments. The message has to name
// the stream's file, which is the stream name with ".#" added, and a reader must not create that
// file by looking for it.
TEST_F(Tools, CatOfAMissingStreamFailsAndCreatesNothing) {
  const Result r = run("lfcat", {"nothing", "--dir", dir.path()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nothing.#"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// --- the stream lfsource writes

class SourceHeader : public Tools, public testing::WithParamInterface<int> {};

// Traced for 11 channels: nitems is 12, the whole header takes 128 + 48 = 176 bytes, a record's
// data 8 + 48 = 56 bytes and 14 items, which is 4 bytes an item. A change of the record layout has
// to keep these sums in step.
TEST_P(SourceHeader, KeepsTheRelationsOfItsRecordLayout) {
  const int channels = GetParam();
  const int nitems = channels + 1;
  ASSERT_EQ(run("lfsource", {"eeg", "--dir", dir.path(), "--rate", "1000", "--channels",
                             std::to_string(channels), "--seconds", "0.01"})
                .status,
            0);
  const Result cat = run("lfcat", {"eeg", "--dir", dir.path(), "--count", "1"});
  ASSERT_EQ(cat.status, 0) << cat.err;
  const std::string header = lines(cat.out).at(0);
  ASSERT_EQ(header.rfind("header: ", 0), 0u);
  pugi::xml_document doc;
  // Cuts off the 8 characters of "header: ", whose presence was asserted just before.
  ASSERT_TRUE(doc.load_string(header.substr(8).c_str())) << header;
  const pugi::xml_node root = doc.document_element();
  // pugixml answers a missing node or attribute with 0 or an empty string, so a header that lacks
  // one fails the comparison instead of crashing the test.
  EXPECT_EQ(root.attribute("bytes").as_int(), 128 + 4 * nitems);
  EXPECT_EQ(root.attribute("sampling_rate").as_int(), 1000);
  EXPECT_STREQ(doc.select_node("//stream").node().attribute("name").value(), "eeg");
  const pugi::xml_node data = doc.select_node("//sample_data").node();
  EXPECT_EQ(data.attribute("bytes").as_int(), 8 + 4 * nitems);
  EXPECT_EQ(data.attribute("items").as_int(), nitems + 2);
  ASSERT_EQ(std::distance(data.begin(), data.end()), 1);
  EXPECT_EQ(data.first_child().type(), pugi::node_element);
  EXPECT_EQ(data.first_child().attribute("items").as_int(), nitems + 2);
  EXPECT_EQ(doc.select_node("//items").node().attribute("value").as_int(), nitems + 2);
}

INSTANTIATE_TEST_SUITE_P(Channels, SourceHeader, testing::Values(1, 11, 640),
                         [](const auto &info) { return "channels_" + std::to_string(info.param); });

TEST_F(Tools, CatPrintsTheRecordsOfASourceRunWithTheirPattern) {
  testsupport::loadBus();
  // Milliseconds in 32 bits wrap around, so the loop subtracts unsigned and reads the result as
  // signed: a stamp of 4 after a start at 4294967290 gives 10, not a huge negative step.
  const uint32_t before = ulflib::DS_TIMESTAMPMS(); // the clock lfsource stamps its records with
  const Result src = run("lfsource", {"eeg", "--dir", dir.path(), "--rate", "1000", "--channels",
                                      "11", "--seconds", "0.5", "--event-every", "0.1"});
  ASSERT_EQ(src.status, 0) << src.err;
  EXPECT_NE(src.out.find("wrote 500 records"), std::string::npos) << src.out;
  EXPECT_TRUE(leftOver(dir.path() + "eeg.#")) << "left over once lfsource ended";

  const Result cat = run("lfcat", {"eeg", "--dir", dir.path()});
  ASSERT_EQ(cat.status, 0) << cat.err;
  const std::vector<std::string> out = lines(cat.out);
  // The header line and 500 records, from 0.5 s at 1000 a second; record K is therefore on line K
  // + 1.
  ASSERT_EQ(out.size(), 501u);
  long long previous = 0;
  for (std::size_t k = 0; k < 500; ++k) {
    auto f = fields(out[k + 1]);
    // Asserted, not just expected, because the next line indexes the list.
    ASSERT_EQ(f["user"].size(), 6u) << out[k + 1];
    EXPECT_EQ(f["user"][0], static_cast<long long>(k));
    EXPECT_EQ(f["items"], std::vector<long long>{12});
    // An event every 0.1 s at 1000 samples a second is a spacing of 100 samples.
    EXPECT_EQ(f["event"], std::vector<long long>{lfpattern::eventCode(k, 100)});
    std::vector<long long> want;
    for (int c = 0; c < 11; ++c)
      want.push_back(lfpattern::value(c, k));
    EXPECT_EQ(f["values"], want) << out[k + 1];
    EXPECT_EQ(f["dest"], f["orig"]);
    EXPECT_EQ(f["corr"], std::vector<long long>{0});
    if (k > 0) {
      // Equal stamps are allowed: a source that was held up may write several samples within one
      // millisecond.
      EXPECT_GE(f["dest"][0] - previous, 0);
    }
    previous = f["dest"][0];
    // Paced on absolute deadlines of 1 ms from a start after BEFORE: sample K is never written
    // before BEFORE + K, however late a busy machine lets any sample come.
    EXPECT_GE(static_cast<int32_t>(static_cast<uint32_t>(f["dest"][0]) - before),
              static_cast<int32_t>(k))
        << out[k + 1];
  }
  // The loop takes its expected codes from eventCode itself, so these fixed values pin the
  // function down: 1 at sample 0 and 3 two spacings later.
  EXPECT_EQ(lfpattern::eventCode(0, 100), 1);
  EXPECT_EQ(lfpattern::eventCode(200, 100), 3);

  const Result some = run("lfcat", {"eeg", "--dir", dir.path(), "--count", "5"});
  EXPECT_EQ(lines(some.out).size(), 6u);
}

TEST_F(Tools, CatFollowsARunningSourceWhichStopsOnSigterm) {
  const std::string file = dir.path() + "live.#";
  const pid_t src =
      start("lfsource", {"live", "--dir", dir.path(), "--rate", "2000", "--channels", "4"},
            logs.path() + "src.out", logs.path() + "src.err");
  // Waits up to 10 s (1000 times 10 ms) for the source to create its stream, since start() returns
  // before the tool has done anything.
  for (int i = 0; i < 1000 && !fs::exists(file); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(file));
  EXPECT_TRUE(lockedBySomeone(file)) << "in use while lfsource runs";

  const Result cat = run("lfcat", {"live", "--dir", dir.path(), "--follow", "--count", "300"});
  EXPECT_EQ(cat.status, 0) << cat.err;
  const std::vector<std::string> out = lines(cat.out);
  ASSERT_EQ(out.size(), 301u);
  // The source was running before lfcat joined, so the first number need not be 0; the records are
  // checked to follow on from whatever it is.
  const long long first = fields(out[1])["user"].at(0);
  for (std::size_t k = 0; k < 300; ++k)
    EXPECT_EQ(fields(out[k + 1])["user"].at(0), first + static_cast<long long>(k))
        << "none lost or doubled";

  kill(src, SIGTERM);
  // A source killed by the signal would give 128 + 15 = 143, so 0 shows that it caught SIGTERM and
  // ended by itself. Waiting here also completes src.out before it is read.
  EXPECT_EQ(exitStatus(src), 0);
  EXPECT_NE(slurp(logs.path() + "src.out").find("wrote "), std::string::npos);
  EXPECT_TRUE(leftOver(file));
}
