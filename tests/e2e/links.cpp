/*
 * Sets up a link for a test and judges what is left of it, both by way of the shared victim file.
 * What place() writes there is what expectReplaced() later compares, so place() has to run before
 * the program under test. The closing line goes through a global GoogleTest environment, whose
 * TearDown runs after the last test, when the overall result is known.
 */
#include "tests/e2e/links.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace links {

namespace fs = std::filesystem;

void place(const Link &link) {
  std::ofstream(kVictim, std::ios::trunc) << kKept;
  fs::remove(link.path);
  fs::remove(kNowhere);
  switch (link.kind) {
  case Kind::Symbolic:
    fs::create_symlink(kVictim, link.path);
    break;
  case Kind::Hard:
    fs::create_hard_link(kVictim, link.path);
    break;
  case Kind::Dangling:
    fs::create_symlink(kNowhere, link.path);
    break;
  }
}

void expectReplaced(const Link &link, const std::string &text) {
  struct stat st {};
  ASSERT_EQ(::lstat(link.path.c_str(), &st), 0) << link.path;
  EXPECT_TRUE(S_ISREG(st.st_mode)) << link.path << " is still a link";
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(fileText(link.path), text);
  EXPECT_EQ(fileText(kVictim), kKept);
  EXPECT_EQ(fs::hard_link_count(kVictim), 1u);
  // symlink_status does not follow links, so a link left at this path counts as well as a file.
  EXPECT_FALSE(fs::exists(fs::symlink_status(kNowhere))) << "written through a dangling link";
}

std::string fileText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

namespace {

class Verdict : public testing::Environment {
public:
  explicit Verdict(std::string line) : line_(std::move(line)) {}
  void TearDown() override {
    if (testing::UnitTest::GetInstance()->Passed())
      std::printf("%s\n", line_.c_str());
  }

private:
  std::string line_;
};

} // namespace

// GoogleTest takes ownership of the environment and deletes it.
void sayAtTheEnd(const std::string &line) { testing::AddGlobalTestEnvironment(new Verdict(line)); }

} // namespace links
