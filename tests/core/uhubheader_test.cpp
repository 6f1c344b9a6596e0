// The shared steps of taking a stream into the hub header, on header texts alone: parsing with a
// reason, the first constituent, appending it, the compact text in an area of its own, and the
// limits of the merge.
#include "core/uhubheader.h"

#include "core/dataformat.h"
#include "core/usyncstream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// The texts that the steps below give a refusal.
const std::string kHubWhy = "the hub: ";
const std::string kMemberWhy = "the member: ";
const std::string kTooLong = "too long";

// The merged hub of the text HUB and the member MEMBER, as the programs build it: both parsed,
// the member's first constituent appended to the hub, the hub written compact into AREA.
std::size_t merge(const std::string &hub, const std::string &member, uhubheader::Area &area) {
  const auto H = uhubheader::parse(hub, kHubWhy);
  const auto M = uhubheader::parse(member, kMemberWhy);
  uhubheader::appendConstituent(*H, uhubheader::firstConstituent(*M));
  return uhubheader::compact(*H, area, kTooLong);
}

// A hub whose compact text, once the member <b p=".."/> is appended, is LENGTH bytes long.
std::string padded(std::size_t length) {
  const std::string frame = "<info><sample_data><b p=\"\"/></sample_data></info>";
  return std::string(length - frame.size(), 'p');
}

struct MergeCase {
  const char *name;
  std::string hub;
  std::string member;
  std::string merged;  // the hub's new compact text; empty when refused
  std::string refusal; // the start of the refusal's text
};

void PrintTo(const MergeCase &c, std::ostream *os) { *os << c.name; }

class Merging : public testing::TestWithParam<MergeCase> {};

TEST_P(Merging, BuildsTheHubAreaOrRefusesAndLeavesItAsItWas) {
  const MergeCase &c = GetParam();
  uhubheader::Area area;
  area.fill('x');
  if (c.refusal.empty()) {
    const std::size_t n = merge(c.hub, c.member, area);
    ASSERT_EQ(n, c.merged.size() + 1);
    EXPECT_EQ(std::string(area.data(), c.merged.size()), c.merged);
    EXPECT_EQ(area[c.merged.size()], '\0');
    EXPECT_TRUE(std::all_of(area.begin() + static_cast<std::ptrdiff_t>(n), area.end(), [](char b) {
      return b == 'x';
    })) << "the bytes after the zero byte stay";
  } else {
    try {
      merge(c.hub, c.member, area);
      FAIL() << "not refused";
    } catch (const uhubheader::Refusal &why) {
      EXPECT_EQ(std::string(why.what()).rfind(c.refusal, 0), 0u) << why.what();
    }
    EXPECT_TRUE(std::all_of(area.begin(), area.end(), [](char b) { return b == 'x'; }));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Merging,
    testing::Values(
        MergeCase{"TheFirstConstituentWithItsDescendantsGoesLast",
                  "<info><sample_data><a/></sample_data></info>",
                  "<m><sample_data><b x=\"1\"><c/></b><d/></sample_data></m>",
                  "<info><sample_data><a/><b x=\"1\"><c/></b></sample_data></info>", ""},
        MergeCase{"OnlyTheHubsFirstSampleDataGrows",
                  "<info><sample_data/><s><sample_data/></s></info>",
                  "<m><sample_data><b/></sample_data></m>",
                  "<info><sample_data><b/></sample_data><s><sample_data/></s></info>", ""},
        MergeCase{"AFirstChildOfAnyKindIsTaken", "<info><sample_data/></info>",
                  "<m><sample_data><!--note--><b/></sample_data></m>",
                  "<info><sample_data><!--note--></sample_data></info>", ""},
        MergeCase{"AMemberWithoutAConstituentAddsNothing",
                  "<info><sample_data><a/></sample_data></info>", "<m><sample_data/></m>",
                  "<info><sample_data><a/></sample_data></info>", ""},
        MergeCase{"AHubWithoutSampleDataStays", "<info/>", "<m><sample_data><b/></sample_data></m>",
                  "<info/>", ""},
        MergeCase{"AHubThatIsNoXml", "<info><sample_data>", "<m/>", "", kHubWhy},
        MergeCase{"AMemberThatIsNoXml", "<info/>", "<m><sample_data>", "", kMemberWhy},
        MergeCase{"AnEmptyMemberText", "<info/>", "", "", kMemberWhy},
        MergeCase{"AMergedTextThatJustFitsWithItsZeroByte", "<info><sample_data/></info>",
                  "<m><sample_data><b p=\"" + padded(DS_HEADER_AREA_SIZE - 1) +
                      "\"/></sample_data></m>",
                  "<info><sample_data><b p=\"" + padded(DS_HEADER_AREA_SIZE - 1) +
                      "\"/></sample_data></info>",
                  ""},
        MergeCase{"AMergedTextThatLeavesNoRoomForItsZeroByte", "<info><sample_data/></info>",
                  "<m><sample_data><b p=\"" + padded(DS_HEADER_AREA_SIZE) +
                      "\"/></sample_data></m>",
                  "", kTooLong}),
    [](const testing::TestParamInfo<MergeCase> &info) { return std::string(info.param.name); });

struct LimitCase {
  const char *name;
  void (*check)(int64_t, const std::string &);
  int64_t value;
  bool refused;
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

void room(int64_t members, const std::string &why) {
  uhubheader::checkRoom(static_cast<std::size_t>(members), why);
}

class Limits : public testing::TestWithParam<LimitCase> {};

TEST_P(Limits, RefuseOnlyPastTheMerge) {
  const LimitCase &c = GetParam();
  if (c.refused)
    EXPECT_THROW(c.check(c.value, "why"), uhubheader::Refusal);
  else
    EXPECT_NO_THROW(c.check(c.value, "why"));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Limits,
    testing::Values(
        LimitCase{"ATenthMember", room, usyncstream::kMaxMembers - 1, false},
        LimitCase{"AnEleventhMember", room, usyncstream::kMaxMembers, true},
        LimitCase{"AllTheValuesOfARecord", uhubheader::checkValues, dataformat::MAXITEMS, false},
        LimitCase{"OneValueMore", uhubheader::checkValues, dataformat::MAXITEMS + 1, true},
        LimitCase{"FewerThanNoValues", uhubheader::checkValues, -2, false}),
    [](const testing::TestParamInfo<LimitCase> &info) { return std::string(info.param.name); });

TEST(Refusal, CarriesItsReasonAfterThePrefix) {
  try {
    uhubheader::parse("<a><b>", "cannot be read: ");
    FAIL() << "not refused";
  } catch (const uhubheader::Refusal &why) {
    const std::string text = why.what();
    EXPECT_EQ(text.rfind("cannot be read: ", 0), 0u);
    EXPECT_GT(text.size(), std::strlen("cannot be read: ")) << "the parser's description follows";
  }
}

} // namespace
