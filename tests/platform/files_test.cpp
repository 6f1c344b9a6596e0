// Listing buffer files by suffix, and telling left-over buffer files from ones in use.
#include "platform/files.h"

#include "tests/support/bus.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using platform::files::deleteIfLeftOver;
using platform::files::isLeftOver;
using platform::files::listBySuffix;

void touch(const std::string &path) { std::ofstream(path) << "x"; }

bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// The directory's entries in the system's own listing order, for comparison.
std::vector<std::string> systemOrder(const std::string &dir) {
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
  EXPECT_EQ(listing.names, expected);
}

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
  auto listing = listBySuffix(dir.path(), ".#", 5, [](const std::string &n) { return n != "a.#"; });
  EXPECT_FALSE(listing.more);
  EXPECT_EQ(listing.names.size(), 5u);
  EXPECT_EQ(std::count(listing.names.begin(), listing.names.end(), "a.#"), 0);
}

TEST_F(Listing, WithoutTrailingSlashAndOtherSuffixes) {
  std::string path = dir.path();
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
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_ = fork();
    if (pid_ == 0) {
      // Only the parent's end may keep the release pipe open, or the child never sees its end.
      close(release[1]);
      close(ready[0]);
      int fd = open(path.c_str(), O_RDONLY);
      char c = (fd >= 0 && flock(fd, LOCK_SH) == 0) ? 'y' : 'n';
      (void)!write(ready[1], &c, 1);
      (void)!read(release[0], &c, 1);
      _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char c = 0;
    EXPECT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    close(ready[0]);
    release_ = release[1];
  }
  ~LockHolder() { letGo(); }
  void letGo() {
    if (pid_ <= 0)
      return;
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
  EXPECT_EQ(isLeftOver(path), GetParam().leftOver);
  EXPECT_EQ(deleteIfLeftOver(path), GetParam().leftOver);
  EXPECT_EQ(exists(path), !GetParam().leftOver && std::strcmp(GetParam().name, "Missing") != 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, LeftOverKinds,
    testing::Values(
        Entry{"RegularFile", [](const std::string &p) { touch(p); }, true},
        Entry{"EmptyFile", [](const std::string &p) { close(open(p.c_str(), O_CREAT | O_WRONLY, 0600)); },
              true},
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

TEST(LeftOver, ALinkedFileIsNotDeletedThroughTheLink) {
  testsupport::ScratchDir dir;
  std::string target = dir.path() + "target.#", link = dir.path() + "link.#";
  touch(target);
  symlink(target.c_str(), link.c_str());
  EXPECT_FALSE(deleteIfLeftOver(link));
  EXPECT_TRUE(exists(target));
  EXPECT_TRUE(exists(link));
}

} // namespace
