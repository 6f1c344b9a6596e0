// Listing buffer files by suffix, telling left-over buffer files from ones in use, and writing
// output files whole.
#include "platform/files.h"

#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::files::deleteIfLeftOver;
using platform::files::isLeftOver;
using platform::files::listBySuffix;

// Leaves a file of one byte. The temporary stream is closed at the end of the statement, so the
// test keeps no descriptor open on it.
void touch(const std::string &path) { std::ofstream(path) << "x"; }

// lstat does not follow links, so a symlink counts as existing even when its target does not.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The directory's entries in the system's own listing order, for comparison.
std::vector<std::string> systemOrder(const std::string &dir) {
  // Names come unsorted and include "." and ".."; the caller filters them by suffix.
  std::vector<std::string> names;
  DIR *d = opendir(dir.c_str());
  while (const dirent *e = readdir(d))
    names.emplace_back(e->d_name);
  closedir(d);
  return names;
}

class Listing : public testing::Test {
protected:
  void SetUp() override {
    // Four of these end in ".#", among them a hidden file and the bare suffix. "plain#" and "c.#x"
    // are near misses that must stay out. With the directory and the link below, six entries
    // match.
    for (const char *name : {"a.#", "b.#", ".hidden.#", ".#", "other.txt", "plain#", "c.#x"})
      touch(dir.path() + name);
    mkdir((dir.path() + "dir.#").c_str(), 0700);
    symlink("/nonexistent", (dir.path() + "link.#").c_str());
  }
  testsupport::ScratchDir dir;
};

TEST_F(Listing, EveryKindOfEntryInSystemOrder) {
  auto listing = listBySuffix(dir.path(), ".#", 101);
  EXPECT_FALSE(listing.more);
  std::vector<std::string> expected;
  for (const std::string &name : systemOrder(dir.path()))
    if (name.size() >= 2 && name.compare(name.size() - 2, 2, ".#") == 0)
      expected.push_back(name);
  EXPECT_EQ(expected.size(), 6u); // a.# b.# .hidden.# .# dir.# link.#
  // Compares order as well as content, which works because nothing changes the directory between
  // the two readings.
  EXPECT_EQ(listing.names, expected);
}

// "more" tells that a further match exists, not that the limit was reached. With six matches a
// limit of 2 sets it and a limit of 6 does not, while a limit of 0 sets it and gives no names.
TEST_F(Listing, StopsAtTheLimitAndSaysSo) {
  auto all = listBySuffix(dir.path(), ".#", 101);
  auto two = listBySuffix(dir.path(), ".#", 2);
  EXPECT_TRUE(two.more);
  EXPECT_EQ(two.names, std::vector<std::string>(all.names.begin(), all.names.begin() + 2));
  auto exact = listBySuffix(dir.path(), ".#", 6);
  EXPECT_FALSE(exact.more);
  EXPECT_EQ(exact.names.size(), 6u);
  auto none = listBySuffix(dir.path(), ".#", 0);
  EXPECT_TRUE(none.more);
  EXPECT_TRUE(none.names.empty());
}

TEST_F(Listing, SkippedNamesDoNotCount) {
  // The predicate returns true for names to keep. Without "a.#" five of the six matches remain,
  // exactly the limit, so counting the skipped name would show up in "more" or in the size.
  auto listing = listBySuffix(dir.path(), ".#", 5, [](const std::string &n) { return n != "a.#"; });
  EXPECT_FALSE(listing.more);
  EXPECT_EQ(listing.names.size(), 5u);
  EXPECT_EQ(std::count(listing.names.begin(), listing.names.end(), "a.#"), 0);
}

TEST_F(Listing, WithoutTrailingSlashAndOtherSuffixes) {
  std::string path = dir.path();
  // The scratch path ends in a slash, as the other tests rely on when they append names; here it
  // is removed.
  path.pop_back();
  EXPECT_EQ(listBySuffix(path, ".txt", 10).names, std::vector<std::string>{"other.txt"});
}

TEST(ListingOf, AMissingDirectoryIsEmpty) {
  auto listing = listBySuffix("/nonexistent/dir/", ".#", 101);
  EXPECT_TRUE(listing.names.empty());
  EXPECT_FALSE(listing.more);
}

// A process of its own that holds a shared lock on a file until told to let go, as every
// program that has a stream open does.
class LockHolder {
public:
  explicit LockHolder(const std::string &path) {
    // "ready" carries one byte that says whether the child got the lock. "release" never carries
    // data: its end of file is the signal to let go.
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // Only the parent's end may keep the release pipe open, or the child never sees its end.
      close(release[1]);
      close(ready[0]);
      int fd = open(path.c_str(), O_RDONLY);
      // A shared lock is enough to mark the file as in use. It lasts as long as the descriptor,
      // which stays open until the child exits.
      char c = (fd >= 0 && flock(fd, LOCK_SH) == 0) ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    // With the parent's copy of the write end closed, a child that dies early makes the read below
    // return 0 instead of waiting forever.
    close(ready[1]);
    close(release[0]);
    char c = 0;
    // Blocks until the child has answered, so the lock is held by the time the constructor
    // returns.
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    close(ready[0]);
    release_ = release[1];
  }
  ~LockHolder() { letGo(); }
  void letGo() {
    // Makes a second call harmless: the test lets go itself and the destructor calls this again.
    if (pid_ <= 0)
      return;
    // Closes the last write end of the pipe, which ends the child's read; waitpid then waits for
    // the child to finish.
    close(release_);
    waitpid(pid_, nullptr, 0);
    pid_ = 0;
  }

private:
  pid_t pid_ = 0;
  int release_ = -1;
};

TEST(LeftOver, AFileLockedByAnotherProcessIsInUse) {
  testsupport::ScratchDir dir;
  std::string file = dir.path() + "eeg.#";
  touch(file);
  LockHolder holder(file);
  EXPECT_FALSE(isLeftOver(file));
  EXPECT_FALSE(deleteIfLeftOver(file));
  EXPECT_TRUE(exists(file));
  holder.letGo();
  EXPECT_TRUE(isLeftOver(file));
  EXPECT_TRUE(deleteIfLeftOver(file));
  EXPECT_FALSE(exists(file));
}

// A way to create something at a path, and whether both functions must treat the result as a
// left-over file.
struct Entry {
  const char *name;
  std::function<void(const std::string &path)> make;
  bool leftOver;
};

class LeftOverKinds : public testing::TestWithParam<Entry> {};

TEST_P(LeftOverKinds, OnlyAnUnlockedRegularFileIsLeftOver) {
  testsupport::ScratchDir dir;
  std::string path = dir.path() + "s.#";
  GetParam().make(path);
  // Asked before the delete, which may remove the entry.
  EXPECT_EQ(isLeftOver(path), GetParam().leftOver);
  EXPECT_EQ(deleteIfLeftOver(path), GetParam().leftOver);
  // What was not deleted must still be there. "Missing" is the exception: it is not left over, yet
  // there was nothing to keep.
  EXPECT_EQ(exists(path), !GetParam().leftOver && std::strcmp(GetParam().name, "Missing") != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LeftOverKinds,
    testing::Values(
        Entry{"RegularFile", [](const std::string &p) { touch(p); }, true},
        Entry{"EmptyFile",
              [](const std::string &p) { close(open(p.c_str(), O_CREAT | O_WRONLY, 0600)); }, true},
        Entry{"Directory", [](const std::string &p) { mkdir(p.c_str(), 0700); }, false},
        Entry{"SymlinkToALeftOverFile",
              [](const std::string &p) {
                touch(p + ".target");
                symlink((p + ".target").c_str(), p.c_str());
              },
              false},
        Entry{"DanglingSymlink", [](const std::string &p) { symlink("/nonexistent", p.c_str()); },
              false},
        Entry{"Fifo", [](const std::string &p) { mkfifo(p.c_str(), 0600); }, false},
        Entry{"Missing", [](const std::string &) {}, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Neither the link nor the file it points to may disappear.
TEST(LeftOver, ALinkedFileIsNotDeletedThroughTheLink) {
  testsupport::ScratchDir dir;
  std::string target = dir.path() + "target.#", link = dir.path() + "link.#";
  touch(target);
  symlink(target.c_str(), link.c_str());
  EXPECT_FALSE(deleteIfLeftOver(link));
  EXPECT_TRUE(exists(target));
  EXPECT_TRUE(exists(link));
}

TEST(WriteAll, WritesEveryByteAndWriteAllAtLeavesThePosition) {
  testsupport::ScratchDir dir;
  const std::string path = dir.path() + "out";
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  const std::string text(100000, 'a');
  EXPECT_TRUE(platform::files::writeAll(fd, text.data(), text.size()));
  EXPECT_TRUE(platform::files::writeAllAt(fd, "bc", 2, 10));
  EXPECT_TRUE(platform::files::writeAll(fd, "d", 1));
  close(fd);
  std::string expected = text + "d";
  expected.replace(10, 2, "bc");
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), expected);
}

// Makes every write() and pwrite() on FD return 0 without writing, as a device or file system
// that takes nothing would; the process can never lift it.
void takeNoByteOn(int fd) {
  sock_filter code[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_write, 1, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pwrite64, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(fd), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | 0), // the call returns 0
  };
  sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
    _exit(90);
}

// One way a write-all must fail: what the child sets up on a fresh file (or replaces it with),
// the call, and the errno it must end with.
struct WriteFailure {
  const char *name;
  std::function<int(int fd)> setUp; // returns the descriptor to write to
  bool at;                          // writeAllAt at offset 0 instead of writeAll
  int error;
  std::size_t bytesLeft; // what the file holds afterwards (when it is the fresh file)
};

void PrintTo(const WriteFailure &c, std::ostream *os) { *os << c.name; }

class WriteAllFailures : public testing::TestWithParam<WriteFailure> {};

// Each case runs in a child of its own (limits and filters stay there). An alarm ends a write loop
// that would never end, so the case fails instead of hanging the run.
TEST_P(WriteAllFailures, EndsWithFalseAndTheReason) {
  testsupport::ScratchDir dir;
  const std::string path = dir.path() + "out";
  const WriteFailure &c = GetParam();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);
    const int file = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int fd = c.setUp(file);
    const std::string text(100, 'x');
    errno = 0;
    const bool ok = c.at ? platform::files::writeAllAt(fd, text.data(), text.size(), 0)
                         : platform::files::writeAll(fd, text.data(), text.size());
    _exit(ok ? 91 : errno == c.error ? 0 : 92);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_FALSE(WIFSIGNALED(status))
      << "the write loop did not end (signal " << WTERMSIG(status) << ")";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 90) << "cannot install the filter";
  EXPECT_NE(WEXITSTATUS(status), 91) << "the write was reported whole";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "errno is not " << std::strerror(c.error);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), c.bytesLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Files, WriteAllFailures,
    testing::Values(WriteFailure{"NoRoomLeft", [](int) { return open("/dev/full", O_WRONLY); },
                                 false, ENOSPC, 0},
                    WriteFailure{"NoByteTaken",
                                 [](int fd) {
                                   takeNoByteOn(fd);
                                   return fd;
                                 },
                                 false, EIO, 0},
                    WriteFailure{"NoByteTakenAtAnOffset",
                                 [](int fd) {
                                   takeNoByteOn(fd);
                                   return fd;
                                 },
                                 true, EIO, 0},
                    // The first write stops short at the limit; the rest is refused.
                    WriteFailure{"ShortWriteThenTheSizeLimit",
                                 [](int fd) {
                                   std::signal(SIGXFSZ, SIG_IGN);
                                   const rlimit limit{10, 10};
                                   setrlimit(RLIMIT_FSIZE, &limit);
                                   return fd;
                                 },
                                 false, EFBIG, 10}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
