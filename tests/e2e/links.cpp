#include "tests/e2e/links.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace links {

namespace fs = std::filesystem;

void place(const Link &link) {
  std::ofstream(VICTIM, std::ios::trunc) << KEPT;
  fs::remove(link.path);
  fs::remove(NOWHERE);
  switch (link.kind) {
  case Kind::Symbolic:
    fs::create_symlink(VICTIM, link.path);
    break;
  case Kind::Hard:
    fs::create_hard_link(VICTIM, link.path);
    break;
  case Kind::Dangling:
    fs::create_symlink(NOWHERE, link.path);
    break;
  }
}

void expectReplaced(const Link &link, const std::string &text) {
  struct stat st {};
  ASSERT_EQ(::lstat(link.path.c_str(), &st), 0) << link.path;
  EXPECT_TRUE(S_ISREG(st.st_mode)) << link.path << " is still a link";
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(fileText(link.path), text);
  EXPECT_EQ(fileText(VICTIM), KEPT);
  EXPECT_EQ(fs::hard_link_count(VICTIM), 1u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(NOWHERE))) << "written through a dangling link";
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

void sayAtTheEnd(const std::string &line) { testing::AddGlobalTestEnvironment(new Verdict(line)); }

} // namespace links
