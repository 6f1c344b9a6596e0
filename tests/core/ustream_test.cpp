// The bus helpers on the real bus: header-area text, the read-handle owner, opening only a stream
// that is there, whether a stream has a writer (in another process) and why one cannot be opened.
#include "core/ustream.h"

#include "core/ulflib.h"

#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;

// The bus is loaded before each test, and each test has its own scratch directory object for its
// streams.
class StreamHelpers : public testing::Test {
protected:
  void SetUp() override { testsupport::loadBus(); }
  int freeReadHandles() { return testsupport::freeReadHandles(dir.path() + "probe"); }
  testsupport::ScratchDir dir;
};

TEST(HeaderText, EndsAtTheZeroByteAndNeverPassesTheArea) {
  // The eight bytes beyond the area keep an overlong scan inside the array, where it shows up as a
  // wrong size.
  std::array<char, DS_HEADER_AREA_SIZE + 8> area{};
  // The 15 bytes are two texts of 7 and the zero byte between them; a string copy would stop at
  // that zero.
  std::memcpy(area.data(), "<info/>\0<more/>", 15);
  EXPECT_EQ(ustream::headerText(area.data()), "<info/>");
  area.fill('x'); // no zero byte within the area
  EXPECT_EQ(ustream::headerText(area.data()).size(), std::size_t{DS_HEADER_AREA_SIZE});
  EXPECT_TRUE(ustream::headerText(nullptr).empty());
}

TEST_F(StreamHelpers, AMissingStreamGivesNoHandleAndIsNotMade) {
  const std::string path = dir.path() + "absent";
  EXPECT_FALSE(ustream::streamExists(path));
  const ustream::ReadHandle rh = ustream::openStream(path);
  EXPECT_FALSE(rh);
  // The buffer file is the stream name with ".#" added. Opening for reading could create it, so
  // its absence shows that the check came first.
  EXPECT_FALSE(fs::exists(path + ".#"));
}

TEST_F(StreamHelpers, AnExistingStreamGivesAHandleOnItsHeader) {
  const std::string path = dir.path() + "eeg";
  void *wh = ulflib::DS_OPENWRITE(path.c_str(), 0, 500);
  ASSERT_NE(wh, nullptr);
  std::strcpy(ulflib::DS_GETXMLPTR(wh), "<info/>");
  {
    // The inner block closes the read handle before the writer is closed below.
    const ustream::ReadHandle rh = ustream::openStream(path);
    ASSERT_TRUE(rh);
    EXPECT_EQ(ustream::headerText(ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(rh.get()))), "<info/>");
  }
  ulflib::DS_CLOSEWRITE(wh);
}

// Ownership is seen through the number of read handles still free. A closed handle returns the
// count to its start, and a released one keeps it one lower until it is closed by hand.
TEST_F(StreamHelpers, TheOwnerClosesItsHandleUnlessReleased) {
  const int before = freeReadHandles();
  const std::string path = dir.path() + "probe";
  { const ustream::ReadHandle rh(ulflib::DS_OPENREAD(path.c_str())); }
  EXPECT_EQ(freeReadHandles(), before);
  void *kept = nullptr;
  {
    ustream::ReadHandle rh(ulflib::DS_OPENREAD(path.c_str()));
    kept = rh.release();
    EXPECT_FALSE(rh);
  }
  EXPECT_EQ(freeReadHandles(), before - 1);
  ulflib::DS_CLOSEREAD(kept);
  EXPECT_EQ(freeReadHandles(), before);
}

// A child process that does WHAT and then holds on to what it opened until it is let go or killed.
class Child {
public:
  // Two pipes keep the processes in step. The child writes a byte to the first once WHAT is done,
  // and the constructor returns only after reading it, so a test can rely on the stream being in
  // use. The child then blocks on the second pipe with its handles still open.
  explicit Child(const std::function<void()> &what) {
    int ready[2];
    int hold[2];
    if (pipe(ready) != 0 || pipe(hold) != 0)
      throw std::runtime_error("no pipe");
    pid_ = fork();
    if (pid_ == 0) {
      what();
      char c = 1;
      [[maybe_unused]] ssize_t w = write(ready[1], &c, 1);
      [[maybe_unused]] ssize_t r = read(hold[0], &c, 1); // until the parent closes its end
      // Leaving by _exit keeps the child from returning into the test and from running the exit
      // handlers it inherited.
      _exit(0);
    }
    // With the parent's copy closed, a child that dies inside WHAT ends the pipe, and the read
    // below returns instead of waiting for ever.
    close(ready[1]);
    close(hold[0]);
    hold_ = hold[1];
    char c = 0;
    [[maybe_unused]] ssize_t r = read(ready[0], &c, 1);
    close(ready[0]);
  }
  ~Child() { kill(); }
  // Ends it at once, as a crash would.
  void kill() {
    // This makes a second call harmless, as when the destructor follows an explicit kill. It also
    // covers a failed fork: signalling process -1 would reach every process the user may signal.
    if (pid_ <= 0)
      return;
    ::kill(pid_, SIGKILL);
    // Waiting makes sure the process is gone, and with it whatever it held, before the test asks
    // again about a writer.
    waitpid(pid_, nullptr, 0);
    close(hold_);
    pid_ = -1;
  }

private:
  pid_t pid_ = -1;
  int hold_ = -1;
};

// What another program does with an existing stream, and whether that makes it a writer.
struct Use {
  const char *name;
  std::function<void(const std::string &path)> act;
  bool writes;
};

void PrintTo(const Use &u, std::ostream *os) { *os << u.name; }

dataformat::TDataArray oneRecord() {
  dataformat::TDataArray rec{};
  rec.INIT();
  rec.NITEMS = 3;
  return rec;
}

// The handles are left open on purpose, as the child must still hold them when the parent asks. An
// open write handle counts even before a record is written. The write side of a read handle counts
// after a write, but not for merely looking at the header. Only the last use closes its handle, so
// it no longer counts.
const Use kUses[] = {
    {"WriteHandleBeforeItsFirstRecord",
     [](const std::string &p) { ulflib::DS_OPENWRITE(p.c_str(), 0, 500); }, true},
    {"WriteHandleThatWrote",
     [](const std::string &p) {
       const dataformat::TDataArray rec = oneRecord();
       ulflib::DS_WRITE(ulflib::DS_OPENWRITE(p.c_str(), 0, 500), &rec, 140);
     },
     true},
    {"WriteSideThatWrote",
     [](const std::string &p) {
       const dataformat::TDataArray rec = oneRecord();
       ulflib::DS_WRITE(ulflib::DS_WRHANDLE(ulflib::DS_OPENREAD(p.c_str())), &rec, 140);
     },
     true},
    {"ReaderLookingAtItsHeader",
     [](const std::string &p) {
       ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(ulflib::DS_OPENREAD(p.c_str())));
     },
     false},
    {"ClosedWriteHandle",
     [](const std::string &p) {
       void *wh = ulflib::DS_OPENWRITE(p.c_str(), 0, 500);
       const dataformat::TDataArray rec = oneRecord();
       ulflib::DS_WRITE(wh, &rec, 140);
       ulflib::DS_CLOSEWRITE(wh);
     },
     false},
};

// The parameter comes through WithParamInterface because StreamHelpers already derives from
// testing::Test, and TestWithParam would add that base a second time.
class WriterTest : public StreamHelpers, public testing::WithParamInterface<Use> {};

TEST_P(WriterTest, IsSeenWhileItsProcessHoldsTheStream) {
  const std::string path = dir.path() + "eeg";
  // The stream is made and closed first, so it exists without a writer and any writer seen later
  // is the child.
  ulflib::DS_CLOSEWRITE(ulflib::DS_OPENWRITE(path.c_str(), 0, 500));
  ASSERT_FALSE(ustream::hasWriter(path));
  Child other([&] { GetParam().act(path); });
  EXPECT_EQ(ustream::hasWriter(path), GetParam().writes);
  other.kill();
  EXPECT_FALSE(ustream::hasWriter(path)) << "a writer that died is no writer";
}

INSTANTIATE_TEST_SUITE_P(Uses, WriterTest, testing::ValuesIn(kUses),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(StreamHelpers, NoBufferFileHasNoWriter) {
  EXPECT_FALSE(ustream::hasWriter(dir.path() + "absent"));
  // A directory with the name of a buffer file must give a plain no, not an error.
  fs::create_directory(dir.path() + "folder.#");
  EXPECT_FALSE(ustream::hasWriter(dir.path() + "folder"));
}

TEST_F(StreamHelpers, WhyAStreamCannotBeOpenedNamesAMissingFolderOrATooLongName) {
  EXPECT_EQ(ustream::whyNotOpened(dir.path() + "none/eeg"),
            "the folder " + dir.path() + "none does not exist");
  // Common file systems limit a name to 255 bytes, so 300 letters cannot be created even though
  // the folder exists.
  const std::string tooLong = dir.path() + std::string(300, 'n');
  EXPECT_EQ(ustream::whyNotOpened(tooLong), "the name " + tooLong + " is too long");
  EXPECT_EQ(ustream::whyNotOpened(dir.path() + "fine"), "the stream library refused it");
}

} // namespace
