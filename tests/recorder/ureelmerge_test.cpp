// The recorder's rule for the members of its hub, without a window: how a further member's header
// is merged into the hub header, and the reason of every refusal.
#include "recorder/ureelmerge.h"

#include "core/uxmlutils.h"

#include "tests/recorder/recorder_support.h"
#include "tests/support/hubrule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using testsupport::RefusedMember;

// An empty NODE reads the attributes of the root element, where "sampling_rate" stands.
std::string attr(const pugi::xml_document *doc, const std::string &node, const std::string &name) {
  return uxmlutils::GETNODEATTRIBUTE(doc, node, name);
}

// The members bring 5 and 7 items, so the merged "sample_data" has 12 items, and at 4 bytes each
// its "bytes" is 48. The root's "bytes" is larger than that and is checked separately.
TEST(RecorderRule, TheWorkedExampleMergesTheSecondMemberAndClearsWhatFollows) {
  const uhubheader::Area area = testsupport::nextArea(
      ureelmerge::recorderRule(), rectest::header(500, {5}), rectest::header(500, {7}), 't');
  // Building the string from a char pointer stops at the first NUL, so text.size() marks where the
  // header ends and the zero check at the end of the test begins.
  const std::string text(area.data());
  const auto hub = uxmlutils::STRTOXML(text);
  EXPECT_EQ(attr(hub.get(), "", "bytes"), "168");
  EXPECT_EQ(attr(hub.get(), "", "sampling_rate"), "500");
  EXPECT_EQ(attr(hub.get(), "sample_data", "bytes"), "48");
  EXPECT_EQ(attr(hub.get(), "sample_data", "items"), "12");
  EXPECT_EQ(attr(hub.get(), "items", "value"), "5")
      << "\"items\" \"value\" stays the first member's";
  std::vector<std::string> items;
  // The children are collected in document order, so the comparison also fails if the second
  // member were put before the first.
  for (const pugi::xml_node c : uxmlutils::GETNODE(hub.get(), "sample_data").children())
    items.push_back(c.attribute("items").value());
  EXPECT_EQ(items, (std::vector<std::string>{"5", "7"}));
  EXPECT_TRUE(std::all_of(area.begin() + static_cast<std::ptrdiff_t>(text.size()), area.end(),
                          [](char b) { return b == '\0'; }));
}

TEST(RecorderRule, SaysHowManyMembersTheHubHolds) {
  EXPECT_EQ(ureelmerge::recorderRule().full(), "the hub holds at most 10 streams.");
}

class RecorderRuleRefusal : public testing::TestWithParam<RefusedMember> {};

TEST_P(RecorderRuleRefusal, SaysWhy) {
  const RefusedMember &row = GetParam();
  // The lambda only has to run the merge; a refusal comes back as its text, and the ASSERT below
  // must pass before that text is dereferenced.
  const auto why = testsupport::refusalOf(
      [&] { testsupport::nextArea(ureelmerge::recorderRule(), row.hub, row.member); });
  ASSERT_TRUE(why) << "not refused";
  EXPECT_NE(why->find(row.why), std::string::npos) << *why;
}

// A valid one-stream header, used as the hub in rows where the added member causes the refusal.
const std::string kPlain5 = rectest::header(500, {5});

// An empty hub makes the row's member the first one, so 700 items are refused on their own, while
// 400 + 400 = 800 passes the limit only when merged. An empty reason is found in any text, so
// "NotXml" requires a refusal but no particular wording.
INSTANTIATE_TEST_SUITE_P(
    Rows, RecorderRuleRefusal,
    testing::Values(
        RefusedMember{"PastMaxValues", rectest::header(500, {400}), rectest::header(500, {400}),
                      "more than 641 values"},
        RefusedMember{"FirstMemberPastMaxValues", "", rectest::header(500, {700}), "641 values"},
        RefusedMember{"MissingBytes", kPlain5,
                      "<lumenflow sampling_rate=\"500\"><sample_data items=\"5\"><c "
                      "items=\"5\"/></sample_data></lumenflow>",
                      "'' is not a valid integer value"},
        RefusedMember{"NonNumericItems", kPlain5,
                      "<lumenflow sampling_rate=\"500\"><sample_data bytes=\"20\" items=\"5\"><c "
                      "items=\"five\"/>"
                      "</sample_data></lumenflow>",
                      "'five' is not a valid integer value"},
        RefusedMember{"NoSampleData", "", "<lumenflow sampling_rate=\"500\"/>",
                      "no \"sample_data\""},
        RefusedMember{"NotXml", kPlain5, "<lumenflow><sample_data>", ""},
        RefusedMember{"SeveralStreams", kPlain5, rectest::header(500, {5, 7}), "several streams"},
        RefusedMember{"HeaderPast4096", rectest::wideHeader(), rectest::wideHeader(),
                      "4096-byte header area"}),
    [](const testing::TestParamInfo<RefusedMember> &info) { return std::string(info.param.name); });

} // namespace
