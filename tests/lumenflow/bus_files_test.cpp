// The bus through its C ABI in one process: damaged slots, handle limits and bad handles, and the
// buffer files it refuses.
#include "core/dataformat.h"
#include "core/ulflib.h"

#include "lumenflow/ring.h"

#include "tests/lumenflow/bus_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace ulflib;
using busrecords::Record;
namespace fs = std::filesystem;
using namespace busfixture;

// --- damaged slots

// Changes the word at OFFSET of the buffer file P, through the file itself.
template <typename T> void patchWord(const std::string &p, std::size_t offset, T value) {
  // Opened without O_CREAT, so a missing file fails the next check instead of being made here. A
  // failed ASSERT leaves this function alone and the calling test goes on; such an ASSERT also
  // needs the function to return void.
  const int fd = open(p.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // T is deduced from the argument and sets how many bytes change: a uint32_t replaces 4 bytes, a
  // uint64_t 8. Pass the type of the field being damaged, or its neighbour changes too.
  ASSERT_EQ(pwrite(fd, &value, sizeof value, static_cast<off_t>(offset)),
            static_cast<ssize_t>(sizeof value));
  close(fd);
}

struct LengthCase {
  // Becomes the suffix of the test's name, so it must be unique within the suite and hold just
  // letters, digits and underscores, as GoogleTest demands.
  const char *name;
  uint32_t storedLength; // what the damaged slot claims
};

class DamagedLength : public Bus, public testing::WithParamInterface<LengthCase> {};

// A length stored in the shared file must not decide how much is copied out. Two records are
// enough for the three calls: the peek leaves record 0 in place, the read takes it, and DS_READPTR
// gets record 1.
TEST_P(DamagedLength, NeverCopiesPastTheCallersRecord) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_WRHANDLE(rh);
  for (uint64_t n = 0; n < 2; ++n)
    writeRecord(wh, n);
  // The length field of slot 0; one kSlotBytes further lies that of slot 1. Both are patched after
  // the writes, since a write would store a proper length again.
  const std::size_t lenField = lumenflow::kRingOffset + offsetof(lumenflow::Slot, len);
  patchWord(path("s.#"), lenField, GetParam().storedLength);
  patchWord(path("s.#"), lenField + lumenflow::kSlotBytes, GetParam().storedLength);
  // The guard follows the record in memory, so a copy that runs past the record shows up as a
  // changed guard byte. With a stored length of 4000, the bytes beyond the record would still end
  // inside the 4096 guard bytes.
  struct {
    Record r;
    unsigned char guard[4096];
  } out;
  std::memset(out.guard, 0xa5, sizeof out.guard);
  EXPECT_EQ(DS_PEEK(rh, &out.r), static_cast<uint32_t>(DS_RECORD_SIZE));
  EXPECT_EQ(DS_READ(rh, &out.r), static_cast<uint32_t>(DS_RECORD_SIZE));
  void *p = nullptr;
  EXPECT_EQ(DS_READPTR(rh, &p), static_cast<uint32_t>(DS_RECORD_SIZE));
  // ASSERT rather than EXPECT: the first changed byte ends the test instead of reporting up to
  // 4096 failures.
  for (unsigned char c : out.guard)
    ASSERT_EQ(c, 0xa5);
  DS_CLOSEREAD(rh);
}

INSTANTIATE_TEST_SUITE_P(Lengths, DamagedLength,
                         testing::Values(LengthCase{"one_past_a_record", DS_RECORD_SIZE + 1},
                                         LengthCase{"past_the_slot", 4000},
                                         LengthCase{"largest", UINT32_MAX}),
                         [](const auto &info) { return std::string(info.param.name); });

// Slots left marked as half-written must not block later writers or readers for good. The test
// forges that state in the file, then checks that new records pass through the same slots.
TEST_F(Bus, AFileWithEverySlotMarkedMidCopyTakesALapOfWritesIntact) {
  // Opening and closing a writer leaves a valid file on disk for the patches to work on.
  void *wh = DS_OPENWRITE(path("s").c_str(), 0, 1);
  DS_CLOSEWRITE(wh);
  // As if a writer had claimed a whole lap of records and copied none of them in.
  patchWord(path("s.#"), offsetof(lumenflow::FileHeader, writeSeq), uint64_t{DS_CAPACITY});
  // Puts an odd number in the first word of each slot: 1 in slot 0, 3 in slot 1, and so on up to 2
  // * DS_CAPACITY - 1.
  for (uint64_t i = 0; i < DS_CAPACITY; ++i)
    patchWord(path("s.#"), lumenflow::kRingOffset + i * lumenflow::kSlotBytes, 2 * i + 1);
  // Opened after the patches, so the reader starts at the forged write position: the first record
  // it is expected to return is number DS_CAPACITY, not 0.
  void *rh = DS_OPENREAD(path("s").c_str());
  ASSERT_NE(rh, nullptr);
  wh = DS_WRHANDLE(rh);
  // Two laps: the first writes over the forged marks, the second over slots that the first has
  // filled. Reading after each write keeps the reader from falling behind, so a skipped record
  // could not be blamed on a slow reader.
  for (uint64_t n = DS_CAPACITY; n < 3 * DS_CAPACITY; ++n) {
    writeRecord(wh, n);
    ASSERT_EQ(readNumber(rh), static_cast<int64_t>(n));
  }
  EXPECT_EQ(DS_SKIPPED(rh), 0u);
  DS_CLOSEREAD(rh);
}

// --- handles

TEST_F(Bus, ReadHandlesRunOutAndAClosedOneIsFreeAgain) {
  std::vector<void *> handles;
  // Asks for five handles more than the limit and keeps those that are not null, so the vector's
  // size is the number granted.
  for (int i = 0; i < DS_MAX_READERS + 5; ++i)
    if (void *h = DS_OPENREAD(path("s").c_str()))
      handles.push_back(h);
  EXPECT_EQ(handles.size(), static_cast<std::size_t>(DS_MAX_READERS));
  EXPECT_EQ(DS_OPENREAD(path("s").c_str()), nullptr);
  DS_CLOSEREAD(handles.back());
  // Stored in place of the closed handle, so that the loop below closes the new one and not a dead
  // value.
  handles.back() = DS_OPENREAD(path("s").c_str());
  EXPECT_NE(handles.back(), nullptr);
  for (void *h : handles)
    DS_CLOSEREAD(h);
}

// The limit is counted over different streams: w0 to w69 are 70 files with one writer apiece. The
// 64 is written out here, not taken from a constant, so a changed limit needs a change here too.
TEST_F(Bus, WriteHandlesRunOutAtSixtyFour) {
  std::vector<void *> handles;
  for (int i = 0; i < 70; ++i)
    if (void *h = DS_OPENWRITE(path("w" + std::to_string(i)).c_str(), 0, 100))
      handles.push_back(h);
  EXPECT_EQ(handles.size(), 64u);
  for (void *h : handles)
    DS_CLOSEWRITE(h);
  void *h = DS_OPENWRITE(path("again").c_str(), 0, 100);
  EXPECT_NE(h, nullptr);
  DS_CLOSEWRITE(h);
}

// The handle is made inside the running test, not when the cases are listed, because some kinds
// need the live stream or its open reader.
struct BadHandleCase {
  const char *name;
  // Makes the bad handle; STREAM names a live stream that the test holds open with RH.
  std::function<void *(const std::string &stream, void *rh)> make;
};

class BadHandle : public Bus, public testing::WithParamInterface<BadHandleCase> {};

TEST_P(BadHandle, EveryFunctionDoesNothing) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_OPENWRITE(path("s").c_str(), 0, 10);
  ASSERT_NE(rh, nullptr);
  ASSERT_NE(wh, nullptr);
  // One record is waiting, so a 0 from the read calls below cannot come from an empty stream. At
  // the end the write position is still 1 and record 0 is still unread, which shows that the bad
  // handle neither wrote nor consumed anything.
  writeRecord(wh, 0);
  void *bad = GetParam().make(path("s"), rh);

  Record r;
  void *p = nullptr;
  EXPECT_EQ(DS_GETXMLPTR(bad), nullptr);
  EXPECT_EQ(DS_WRITE(bad, &r, 100), 0u);
  EXPECT_EQ(DS_READ(bad, &r), 0u);
  EXPECT_EQ(DS_PEEK(bad, &r), 0u);
  EXPECT_EQ(DS_READPTR(bad, &p), 0u);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(DS_NODESTOREAD(bad), 0u);
  EXPECT_EQ(DS_WRITEPOS(bad), 0u);
  EXPECT_EQ(DS_WRHANDLE(bad), nullptr);
  EXPECT_EQ(DS_HEADPOS(bad), 0u);
  EXPECT_EQ(DS_TAILPOS(bad), 0u);
  EXPECT_EQ(DS_SKIPPED(bad), 0u);
  DS_CLOSEREAD(bad);
  DS_CLOSEWRITE(bad);

  // The live handles are untouched.
  EXPECT_EQ(DS_WRITEPOS(wh), 1u);
  EXPECT_EQ(readNumber(rh), 0);
  DS_CLOSEREAD(rh);
  DS_CLOSEWRITE(wh);
}

// Its address is valid memory that the bus did not hand out, and as a global it outlives the
// lambda that returns it.
int gNotAHandle;

INSTANTIATE_TEST_SUITE_P(Kinds, BadHandle,
                         testing::Values(BadHandleCase{"null",
                                                       [](const std::string &, void *) -> void * {
                                                         return nullptr;
                                                       }},
                                         BadHandleCase{"unknown_pointer",
                                                       [](const std::string &, void *) -> void * {
                                                         return &gNotAHandle;
                                                       }},
                                         BadHandleCase{"inside_a_live_handle",
                                                       [](const std::string &, void *rh) -> void * {
                                                         // Close to a real handle but not equal to it: a
                                                         // handle has to match exactly, and the live reader
                                                         // next to it must keep working.
                                                         return static_cast<char *>(rh) + 8;
                                                       }},
                                         BadHandleCase{"closed_reader",
                                                       [](const std::string &s, void *) -> void * {
                                                         // The test opens no further handle after this, so
                                                         // the closed value cannot come back to life by being
                                                         // given out again.
                                                         void *h = DS_OPENREAD(s.c_str());
                                                         DS_CLOSEREAD(h);
                                                         return h;
                                                       }},
                                         BadHandleCase{"write_side_of_a_closed_reader",
                                                       [](const std::string &s, void *) -> void * {
                                                         void *h = DS_OPENREAD(s.c_str());
                                                         // The write side belongs to the reader it came from
                                                         // and ends with it, with no DS_CLOSEWRITE of its
                                                         // own.
                                                         void *w = DS_WRHANDLE(h);
                                                         DS_CLOSEREAD(h);
                                                         return w;
                                                       }},
                                         BadHandleCase{"closed_writer",
                                                       [](const std::string &s, void *) -> void * {
                                                         void *h = DS_OPENWRITE(s.c_str(), 0, 1);
                                                         DS_CLOSEWRITE(h);
                                                         return h;
                                                       }}),
                         [](const auto &info) { return std::string(info.param.name); });

// First uses live handles with functions of the other kind, the closing ones included, then closes
// them properly and uses them once more. The record written at the start makes the refusals
// meaningful: there is something to read.
TEST_F(Bus, ClosedHandlesAreDeadAndHandlesOfTheWrongKindAreRefused) {
  void *rh = DS_OPENREAD(path("s").c_str());
  void *wh = DS_OPENWRITE(path("s").c_str(), 0, 10);
  writeRecord(wh, 0);
  Record r;
  // A write handle is no read handle and a read handle no write handle.
  EXPECT_EQ(DS_READ(wh, &r), 0u);
  EXPECT_EQ(DS_NODESTOREAD(wh), 0u);
  EXPECT_EQ(DS_WRHANDLE(wh), nullptr);
  EXPECT_EQ(DS_WRITE(rh, &r, 100), 0u);
  EXPECT_EQ(DS_GETXMLPTR(rh), nullptr);
  // Closing with the wrong function must do nothing. The writer then still reports position 1 and
  // the reader still has one record to read.
  DS_CLOSEREAD(wh);
  DS_CLOSEWRITE(rh);
  EXPECT_EQ(DS_WRITEPOS(wh), 1u) << "still open";
  EXPECT_EQ(DS_NODESTOREAD(rh), 1u) << "still open";

  DS_CLOSEREAD(rh);
  DS_CLOSEWRITE(wh);
  void *p = nullptr;
  EXPECT_EQ(DS_READ(rh, &r), 0u);
  EXPECT_EQ(DS_READPTR(rh, &p), 0u);
  EXPECT_EQ(DS_TAILPOS(rh), 0u);
  EXPECT_EQ(DS_WRITE(wh, &r, 100), 0u);
  EXPECT_EQ(DS_GETXMLPTR(wh), nullptr);
  DS_CLOSEREAD(rh); // twice: nothing happens
  DS_CLOSEWRITE(wh);
}

// --- names and files that are refused

struct RefusedCase {
  const char *name;
  std::function<void(const std::string &dir)> make; // leaves DIR + "x.#" as the case wants
};

class RefusedFile : public Bus, public testing::WithParamInterface<RefusedCase> {};

// Notes the kind and content of the file before the two open attempts and compares them
// afterwards, so a refusal that deletes, empties or replaces the file fails as well.
TEST_P(RefusedFile, IsNeitherMappedNorReplaced) {
  GetParam().make(dir.path());
  const std::string file = path("x.#");
  // symlink_status looks at the link itself, so a link turned into a regular file is noticed, and
  // a dangling link has a type too.
  const auto before = fs::symlink_status(file).type();
  // Content is read from regular files alone: opening a fifo that has no writer would block the
  // test.
  const std::string bytes = fs::is_regular_file(fs::symlink_status(file)) ? fileBytes(file) : "";
  EXPECT_EQ(DS_OPENREAD(path("x").c_str()), nullptr);
  EXPECT_EQ(DS_OPENWRITE(path("x").c_str(), 0, 100), nullptr);
  EXPECT_EQ(fs::symlink_status(file).type(), before);
  if (!bytes.empty()) {
    EXPECT_EQ(fileBytes(file), bytes);
  }
}

void writeFile(const std::string &p, const std::string &bytes) {
  // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
  // before the bus opens it.
  std::ofstream(p, std::ios::binary) << bytes;
}

// A real bus file made by the bus at DIR + "x.#", then given OWNER and MODE.
void busFileOf(const std::string &dir, uid_t owner, mode_t mode) {
  // The bus makes the file itself, so its content is valid and the owner or mode is left as the
  // one reason to refuse it.
  void *wh = DS_OPENWRITE((dir + "x").c_str(), 0, 1);
  ASSERT_NE(wh, nullptr);
  DS_CLOSEWRITE(wh);
  // A group of -1 leaves the group as it is. Giving a file to another user needs privilege, so the
  // cases with kOtherUser fail here without it.
  ASSERT_EQ(chown((dir + "x.#").c_str(), owner, static_cast<gid_t>(-1)), 0);
  // Set by chmod, on which the umask has no effect, so a mode such as 0666 arrives with its write
  // bits.
  ASSERT_EQ(chmod((dir + "x.#").c_str(), mode), 0);
}

// Must differ from the user running the tests: with mode 0644, a foreign owner is what sets the
// file apart from one the bus accepts.
constexpr uid_t kOtherUser = 65534;

// A real bus file at P with the 32-bit word at OFFSET changed to VALUE.
void patchedBusFile(const std::string &dir, std::size_t offset, uint32_t value) {
  // Starts from a valid file under another name and copies it with one word changed, so x.#
  // differs from a good file in those four bytes alone.
  void *wh = DS_OPENWRITE((dir + "good").c_str(), 0, 1);
  DS_CLOSEWRITE(wh);
  std::string bytes = fileBytes(dir + "good.#");
  std::memcpy(bytes.data() + offset, &value, sizeof value);
  writeFile(dir + "x.#", bytes);
}

// The patched cases give header offsets as plain numbers (0, 8, 12, 16), which must follow the
// header's layout if it changes. The last two cases add one write bit each to 0644: 0664 for the
// group, 0646 for others.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedFile,
    testing::Values(
        RefusedCase{"not_a_bus_file",
                    [](const std::string &d) {
                      // Has the full size of a bus file, so a check of the size alone would let it
                      // through.
                      writeFile(d + "x.#", std::string(lumenflow::kFileBytes, 'x'));
                    }},
        RefusedCase{"too_short", [](const std::string &d) { writeFile(d + "x.#", "LUMENFLW"); }},
        RefusedCase{"empty", [](const std::string &d) { writeFile(d + "x.#", ""); }},
        RefusedCase{"wrong_magic", [](const std::string &d) { patchedBusFile(d, 0, 0x4e454d55); }},
        RefusedCase{"wrong_version", [](const std::string &d) { patchedBusFile(d, 8, 2); }},
        RefusedCase{"wrong_record_size", [](const std::string &d) { patchedBusFile(d, 12, 2692); }},
        RefusedCase{"wrong_capacity", [](const std::string &d) { patchedBusFile(d, 16, 8192); }},
        RefusedCase{"symlink_to_a_bus_file",
                    [](const std::string &d) {
                      // The link leads to a valid bus file, so the link itself is what must be
                      // refused.
                      void *wh = DS_OPENWRITE((d + "target").c_str(), 0, 1);
                      DS_CLOSEWRITE(wh);
                      fs::create_symlink(d + "target.#", d + "x.#");
                    }},
        RefusedCase{"dangling_symlink",
                    [](const std::string &d) { fs::create_symlink(d + "nowhere.#", d + "x.#"); }},
        RefusedCase{"directory", [](const std::string &d) { fs::create_directory(d + "x.#"); }},
        RefusedCase{"fifo",
                    [](const std::string &d) { ASSERT_EQ(mkfifo((d + "x.#").c_str(), 0600), 0); }},
        RefusedCase{"another_users_world_writable",
                    [](const std::string &d) { busFileOf(d, kOtherUser, 0666); }},
        RefusedCase{"another_users_own_writable",
                    [](const std::string &d) { busFileOf(d, kOtherUser, 0644); }},
        RefusedCase{"ours_group_writable",
                    [](const std::string &d) { busFileOf(d, geteuid(), 0664); }},
        RefusedCase{"ours_other_writable",
                    [](const std::string &d) { busFileOf(d, geteuid(), 0646); }}),
    [](const auto &info) { return std::string(info.param.name); });

class CreatedUnder : public Bus, public testing::WithParamInterface<mode_t> {
protected:
  // The umask belongs to the whole process, so the old one is kept and put back in TearDown, which
  // runs even when the test fails.
  void SetUp() override { before = umask(GetParam()); }
  void TearDown() override { umask(before); }
  mode_t before = 0;
};

// Covers both ways a file comes into being: s.# through a writer and r.# through a reader. Mask 0
// is the hard case, since it strips nothing and the bus has to leave out the write bits for group
// and others itself.
TEST_P(CreatedUnder, UmaskIsWritableByTheOwnerAloneAndOpensAgain) {
  void *wh = DS_OPENWRITE(path("s").c_str(), 0, 100);
  ASSERT_NE(wh, nullptr);
  writeRecord(wh, 0);
  DS_CLOSEWRITE(wh);
  void *rh = DS_OPENREAD(path("r").c_str());
  ASSERT_NE(rh, nullptr);
  DS_CLOSEREAD(rh);
  for (const char *file : {"s.#", "r.#"}) {
    struct stat st {};
    ASSERT_EQ(stat(path(file).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << file;
    EXPECT_NE(st.st_mode & S_IWUSR, 0u) << file;
  }
  // Opening again matters because the bus refuses its user's own files when group or others may
  // write them; a file created too open would lock its maker out.
  rh = DS_OPENREAD(path("s").c_str());
  ASSERT_NE(rh, nullptr);
  EXPECT_EQ(DS_TAILPOS(rh), 1u) << "the same stream, not a new one";
  wh = DS_OPENWRITE(path("r").c_str(), 0, 100);
  EXPECT_NE(wh, nullptr);
  DS_CLOSEWRITE(wh);
  DS_CLOSEREAD(rh);
}

INSTANTIATE_TEST_SUITE_P(Masks, CreatedUnder, testing::Values(mode_t{0}, mode_t{002}, mode_t{022}),
                         [](const auto &info) {
                           // Room to spare: mask 002 gives "umask_002", nine characters and the
                           // closing zero.
                           char name[16];
                           std::snprintf(name, sizeof name, "umask_%03o",
                                         static_cast<unsigned>(info.param));
                           return std::string(name);
                         });

// A plain creating open follows a dangling link and makes the file it points to. The RefusedFile
// case looks at the link; this test looks at the target.
TEST_F(Bus, DanglingSymlinkIsNotFollowedToCreateAFile) {
  fs::create_symlink(path("elsewhere.#"), path("x.#"));
  EXPECT_EQ(DS_OPENREAD(path("x").c_str()), nullptr);
  EXPECT_FALSE(fs::exists(path("elsewhere.#")));
}

struct NameCase {
  const char *name;
  std::string streamName; // below the scratch directory, unless absolute
};

class RefusedName : public Bus, public testing::WithParamInterface<NameCase> {};

// The scratch directory starts empty, so this also catches a parent directory made on the way,
// such as "a" for "a/b/c/s".
TEST_P(RefusedName, OpensNothingAndCreatesNothing) {
  const std::string name = path(GetParam().streamName);
  EXPECT_EQ(DS_OPENREAD(name.c_str()), nullptr);
  EXPECT_EQ(DS_OPENWRITE(name.c_str(), 0, 100), nullptr);
  EXPECT_TRUE(fs::is_empty(dir.path())) << "nothing left behind";
}

INSTANTIATE_TEST_SUITE_P(Kinds, RefusedName,
                         testing::Values(NameCase{"missing_directory", "no-such-dir/s"},
                                         NameCase{"missing_directories", "a/b/c/s"},
                                         NameCase{"directory_only", "sub/"},
                                         NameCase{"too_long", std::string(PATH_MAX, 'n')}),
                         [](const auto &info) { return std::string(info.param.name); });

// Kept apart from RefusedName because a std::string cannot be null, and path() would put the
// scratch directory in front of an empty name.
TEST_F(Bus, NullAndEmptyNamesOpenNothing) {
  EXPECT_EQ(DS_OPENREAD(nullptr), nullptr);
  EXPECT_EQ(DS_OPENWRITE(nullptr, 0, 1), nullptr);
  EXPECT_EQ(DS_OPENREAD(""), nullptr);
  EXPECT_EQ(DS_OPENWRITE("", 0, 1), nullptr);
}
