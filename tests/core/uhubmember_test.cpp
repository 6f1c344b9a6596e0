// Taking a stream into the hub, on the real bus: the hub's room before the stream is opened, a
// stream that is not there left unmade, the first member's area taken as it is, a further one
// merged by the program's rule into the hub's area, and every refusal closing what it opened.
#include "core/uhubmember.h"

#include "core/ulflib.h"
#include "core/usyncstream.h"
#include "core/uxmlutils.h"

#include "tests/support/bus.h"
#include "tests/support/hubrule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using uhubheader::Area;
using uhubheader::Refusal;

// The plainest rule: any readable header may be a member, a first member needs a "sample_data",
// and a merge appends the member's first constituent. Its refusals say which step refused.
class AppendRule final : public uhubmember::MergeRule {
public:
  std::string full() const override { return "full"; }
  std::string noReadHandle(const std::string &path) const override {
    return "no read handle: " + path;
  }
  uhubmember::Member read(const char *x) const override {
    return {uhubheader::parse(ustream::headerText(x), "unreadable: ")};
  }
  void checkFirst(const uhubmember::Member &member) const override {
    if (!uxmlutils::GETNODE(member.header.get(), "sample_data"))
      throw Refusal("no first member");
  }
  void merge(std::string_view hubText, const uhubmember::Member &member,
             Area &area) const override {
    const auto hub = uhubheader::parse(hubText, "hub unreadable: ");
    uhubheader::appendConstituent(*hub, uhubheader::firstConstituent(*member.header));
    uhubheader::compact(*hub, area, "too long");
  }
};

using testsupport::areaOf;
using testsupport::refusalOf;

TEST(NextArea, TheFirstMemberGivesTheHubItsWholeArea) {
  const Area x = areaOf("<m><sample_data><a/></sample_data></m>", 'x');
  const Area hub = areaOf("<old/>");
  EXPECT_EQ(uhubmember::nextArea(0, x.data(), hub.data(), AppendRule{}), x);
}

TEST(NextArea, AFurtherMemberIsMergedIntoTheHubsArea) {
  const Area x = areaOf("<m><sample_data><b/></sample_data></m>");
  const Area hub = areaOf("<h><sample_data><a/></sample_data></h>", 'h');
  const Area next = uhubmember::nextArea(1, x.data(), hub.data(), AppendRule{});
  const std::string merged = "<h><sample_data><a/><b/></sample_data></h>";
  EXPECT_EQ(std::string(next.data()), merged);
  // The rule wrote the merged text and its zero byte; the rest is the hub's as it was.
  EXPECT_TRUE(std::equal(next.begin() + static_cast<std::ptrdiff_t>(merged.size()) + 1, next.end(),
                         hub.begin() + static_cast<std::ptrdiff_t>(merged.size()) + 1));
}

TEST(NextArea, TheRuleRefusesAMemberItCannotReadOrTake) {
  const auto refusal = [](const std::string &hub, const std::string &member) {
    return refusalOf([&] { testsupport::nextArea(AppendRule{}, hub, member); }).value_or("taken");
  };
  EXPECT_EQ(refusal("", "<m/>"), "no first member");
  EXPECT_EQ(refusal("<h><sample_data/></h>", "<m>").rfind("unreadable: ", 0), 0u);
  EXPECT_EQ(refusal("<h>", "<m/>").rfind("hub unreadable: ", 0), 0u);
}

class AdditionTest : public testing::Test {
protected:
  void SetUp() override { testsupport::loadBus(); }
  void TearDown() override {
    if (writer)
      ulflib::DS_CLOSEWRITE(writer);
  }
  // The stream NAME of the scratch directory with the header TEXT; returns its path.
  std::string stream(const std::string &name, const std::string &text) {
    const std::string path = dir.path() + name;
    writer = ulflib::DS_OPENWRITE(path.c_str(), 0, 500);
    std::strcpy(ulflib::DS_GETXMLPTR(writer), text.c_str());
    return path;
  }
  int freeReadHandles() { return testsupport::freeReadHandles(dir.path() + "probe"); }

  testsupport::ScratchDir dir;
  void *writer = nullptr;
  const Area hub = areaOf("<h><sample_data><a/></sample_data></h>");
};

TEST_F(AdditionTest, HandsOverTheMembersReadHandleAndTheHubsNextArea) {
  const std::string path = stream("eeg", "<m><sample_data><b/></sample_data></m>");
  uhubmember::Addition added(1, path, hub.data(), AppendRule{});
  ASSERT_TRUE(added.handle);
  EXPECT_EQ(ustream::headerText(ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(added.handle.get()))),
            "<m><sample_data><b/></sample_data></m>");
  EXPECT_EQ(std::string(added.area.data()), "<h><sample_data><a/><b/></sample_data></h>");
  EXPECT_EQ(std::string(hub.data()), "<h><sample_data><a/></sample_data></h>")
      << "the hub is the caller's to change";
}

TEST_F(AdditionTest, AFullHubIsRefusedBeforeTheStreamIsOpened) {
  const int free = freeReadHandles();
  const std::string absent = dir.path() + "absent";
  EXPECT_EQ(refusalOf([&] {
              uhubmember::Addition(usyncstream::kMaxMembers, absent, hub.data(), AppendRule{});
            }),
            "full");
  EXPECT_EQ(refusalOf([&] {
              uhubmember::Addition(usyncstream::kMaxMembers - 1, absent, hub.data(), AppendRule{});
            }),
            "no read handle: " + absent);
  EXPECT_FALSE(fs::exists(absent + ".#")) << "a stream that is not there is not made";
  EXPECT_EQ(freeReadHandles(), free);
}

TEST_F(AdditionTest, AMemberTheRuleRefusesLeavesNoHandleOpen) {
  const std::string path = stream("eeg", "<m/>");
  const int free = freeReadHandles();
  EXPECT_EQ(refusalOf([&] { uhubmember::Addition(0, path, hub.data(), AppendRule{}); }),
            "no first member");
  EXPECT_EQ(freeReadHandles(), free);
}

} // namespace
