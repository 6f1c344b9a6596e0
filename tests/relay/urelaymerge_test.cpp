// The relay's rule for the members of its hub, without a window: what a first member must bring,
// how a further member's header is merged into the hub header, and the reason of every refusal.
#include "relay/urelaymerge.h"

#include "core/uxmlutils.h"

#include "tests/support/hubrule.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testsupport::RefusedMember;

// A header whose "sample_data" counts BYTES, with one constituent stream named after the stream.
std::string headerWithBytes(const std::string &name, const std::string &bytes,
                            const std::string &extra = "") {
  return "<info bytes=\"168\" sampling_rate=\"500\"><stream name=\"" + name +
         "\"/><sample_data bytes=\"" + bytes + "\" items=\"10\"><" + name + " items=\"10\"" +
         extra + "/></sample_data><items value=\"10\"/></info>";
}

// A constituent stream whose child element carries an attribute of N characters.
std::string bulkyHeader(const std::string &name, std::size_t n) {
  return headerWithBytes(name, "40", " pad=\"" + std::string(n, 'p') + "\"");
}

uhubheader::Area next(const std::string &hub, const std::string &member) {
  return testsupport::nextArea(urelaymerge::relayRule(), hub, member);
}

TEST(RelayRule, AFurtherMembersBytesSetTheCountsButNotTheRootsBytes) {
  const uhubheader::Area area =
      next(headerWithBytes("a", "40"),
           "<info bytes=\"156\" sampling_rate=\"500\"><stream name=\"b\"/><sample_data "
           "bytes=\"28\" items=\"7\"><b items=\"7\"><c/></b></sample_data><items "
           "value=\"7\"/></info>");
  EXPECT_EQ(std::string(area.data()),
            "<info bytes=\"168\" sampling_rate=\"500\"><stream name=\"a\"/><sample_data "
            "bytes=\"68\" items=\"17\"><a items=\"10\"/><b items=\"7\"><c/></b></sample_data>"
            "<items value=\"17\"/></info>");
  // A sum that is no multiple of 4 gives its truncated quarter.
  const auto odd =
      uxmlutils::STRTOXML(next(headerWithBytes("a", "40"), headerWithBytes("b", "30")).data());
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(odd.get(), "sample_data", "bytes"), "70");
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(odd.get(), "sample_data", "items"), "17");
  EXPECT_EQ(uxmlutils::GETNODEATTRIBUTE(odd.get(), "items", "value"), "17");
}

TEST(RelayRule, AMergedHeaderThatJustFitsWithItsZeroByteIsTaken) {
  const std::string hub = bulkyHeader("a", 2000);
  // The merged text grows by the member's child element: find the padding that makes it 4095.
  const std::size_t grown = std::string("<b items=\"10\" pad=\"\"/>").size();
  const std::size_t merged = hub.size() + grown; // the sums keep their digit counts
  const uhubheader::Area area = next(hub, bulkyHeader("b", DS_HEADER_AREA_SIZE - 1 - merged));
  EXPECT_EQ(std::string(area.data(), DS_HEADER_AREA_SIZE).find('\0'), DS_HEADER_AREA_SIZE - 1u);
}

TEST(RelayRule, SaysHowManyMembersTheHubHoldsAndWhichStreamGaveNoHandle) {
  EXPECT_EQ(urelaymerge::relayRule().full(), "the hub holds at most 10 streams");
  EXPECT_EQ(urelaymerge::relayRule().noReadHandle("/tmp/ghost"),
            "the stream /tmp/ghost gives no read handle");
}

class RelayRuleRefusal : public testing::TestWithParam<RefusedMember> {};

// The window takes only the header functions' refusal for a refused member.
TEST_P(RelayRuleRefusal, IsARefusalThatStartsWithTheReason) {
  const RefusedMember &row = GetParam();
  EXPECT_THROW(next(row.hub, row.member), uhubheader::Refusal);
  const auto why = testsupport::refusalOf([&] { next(row.hub, row.member); });
  ASSERT_TRUE(why);
  EXPECT_EQ(why->rfind(row.why, 0), 0u) << *why;
}

INSTANTIATE_TEST_SUITE_P(
    Members, RelayRuleRefusal,
    testing::Values(
        RefusedMember{"PastTheValuesOfARecord", headerWithBytes("a", "2408"),
                      headerWithBytes("b", "176"),
                      "the hub's records would hold more than 641 values"},
        RefusedMember{"FirstMemberPastTheValuesOfARecord", "", headerWithBytes("b", "2576"),
                      "its records would hold more than 641 values"},
        RefusedMember{"NoSampleData", "", "<info sampling_rate=\"5\"><stream name=\"b\"/></info>",
                      "its header has no \"sample_data\""},
        RefusedMember{"NoBytes", headerWithBytes("a", "40"),
                      "<info><sample_data items=\"5\"><b/></sample_data></info>",
                      "its \"sample_data\" has no \"bytes\""},
        RefusedMember{"BytesNotANumber", headerWithBytes("a", "40"), headerWithBytes("b", "4x"),
                      "its \"sample_data\" \"bytes\" is not a number: '4x'"},
        RefusedMember{"BytesNegative", "", headerWithBytes("b", "-8"),
                      "its \"sample_data\" \"bytes\" is not a count of bytes: -8"},
        RefusedMember{"MemberWithoutAStream", headerWithBytes("a", "40"),
                      "<info><sample_data bytes=\"8\" items=\"2\"/></info>",
                      "its \"sample_data\" holds no stream"},
        RefusedMember{"HeaderThatIsNoXml", "", "<info><sample_data", "its header cannot be read: "},
        RefusedMember{"HubHeaderWithoutSampleData", "<info sampling_rate=\"500\"/>",
                      headerWithBytes("b", "40"), "the hub's header has no \"sample_data\""},
        RefusedMember{"MergedHeaderPastTheHeaderArea", bulkyHeader("a", 2000),
                      bulkyHeader("b", 1991),
                      "the merged header would not fit the hub's header area of 4096 bytes with "
                      "its zero byte"},
        RefusedMember{"HeaderAreaWithoutItsZeroByte", "", std::string(DS_HEADER_AREA_SIZE, ' '),
                      "its header does not fit the header area with its zero byte"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
