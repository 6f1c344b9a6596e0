/*
 * Tests the merging of member streams into one hub stream on the real bus. The first member in the
 * list is the master: each of its records that is taken gives one hub record, and the other
 * members add their latest values up to the master's time. A test writes records with put, runs
 * one pass with step and reads the hub back with merged. The module keeps member values in global
 * arrays between passes, so the fixture clears them before each test.
 */
#include "core/usyncstream.h"

#include "core/ulflib.h"

#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

using dataformat::LFHANDLE;
using dataformat::TDataArray;

namespace {

class HubMerge : public testing::Test {
protected:
  void SetUp() override {
    testsupport::loadBus();
    // Values of earlier records are meant to outlast a pass, so without clearing they would leak
    // from one test into the next.
    std::memset(usyncstream::SAMPLE, 0, sizeof usyncstream::SAMPLE);
    std::memset(&usyncstream::SAMPLEOUT, 0, sizeof usyncstream::SAMPLEOUT);
    usyncstream::initialization();
    hubRead = ulflib::DS_OPENREAD((dir.path() + "Lumenflow").c_str());
    ASSERT_NE(hubRead, nullptr);
    // The hub is written through the write side of this read handle, so hubRead must stay open as
    // long as hub is used. The second read handle, out, is there to read the result back.
    hub = ulflib::DS_WRHANDLE(hubRead);
    out = ulflib::DS_OPENREAD((dir.path() + "Lumenflow").c_str());
    ASSERT_NE(out, nullptr);
  }
  void TearDown() override {
    for (LFHANDLE h : readers)
      ulflib::DS_CLOSEREAD(h);
    for (LFHANDLE h : writers)
      ulflib::DS_CLOSEWRITE(h);
    ulflib::DS_CLOSEREAD(out);
    ulflib::DS_CLOSEREAD(hubRead);
  }

  // A member stream: its writer and the hub list's read handle on it.
  LFHANDLE member(const std::string &name) {
    // The order of calls is the order in the list, so the first member made in a test is the
    // master. EXPECT is used since ASSERT cannot return from a function with a result.
    LFHANDLE w = ulflib::DS_OPENWRITE((dir.path() + name).c_str(), 0, 500);
    LFHANDLE r = ulflib::DS_OPENREAD((dir.path() + name).c_str());
    EXPECT_NE(w, nullptr);
    EXPECT_NE(r, nullptr);
    writers.push_back(w);
    readers.push_back(r);
    list.push_back(r);
    writerOf.push_back(w);
    return w;
  }

  // Writes a record's stored image: event code first, then the values.
  static void put(LFHANDLE w, int32_t ts, int32_t event, std::initializer_list<int32_t> values) {
    TDataArray r{};
    r.INIT();
    r.TIMESTAMPDEST = ts;
    r.TIMESTAMPORIG = static_cast<int32_t>(static_cast<uint32_t>(ts) - 1000u); // the clock wraps
    // This field and the three below get values that the hub must not copy, so a leak into the
    // merged record shows.
    r.TIMECORRECTION = 77;
    r.USERDATA[0] = 55;
    r.MASKIS24[0] = -1;
    // The event code takes the first slot: event 4 with {10, 20} is stored as {4, 10, 20} with a
    // count of 3.
    r.NITEMS = static_cast<int32_t>(values.size()) + 1;
    r.BUF[0] = event;
    int i = 1;
    for (int32_t v : values)
      r.BUF[i++] = v;
    ulflib::DS_WRITE(w, &r, static_cast<int32_t>(dataformat::storedImageBytes(r.NITEMS)));
  }

  void step(int32_t depth = 0) { usyncstream::SYNCSTREAMDATA(list, depth, hub); }

  std::vector<TDataArray> merged() {
    std::vector<TDataArray> got;
    TDataArray r{};
    // The cast makes a negative result end the loop just as zero does.
    while (static_cast<int32_t>(ulflib::DS_READ(out, &r)) > 0)
      got.push_back(r);
    return got;
  }

  static std::vector<int32_t> values(const TDataArray &r) { return {r.BUF, r.BUF + r.NITEMS}; }

  testsupport::ScratchDir dir;
  LFHANDLE hubRead = nullptr, hub = nullptr, out = nullptr;
  std::vector<LFHANDLE> readers, writers, list, writerOf;
};

} // namespace

TEST_F(HubMerge, EmptyListWritesNothing) {
  step();
  EXPECT_TRUE(merged().empty());
}

TEST_F(HubMerge, MasterOnlyCopiesItsRecordWithTheMasterTime) {
  LFHANDLE m = member("m");
  put(m, 1000, 4, {10, 20});
  step();
  const auto got = merged();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].TIMESTAMPDEST, 1000);
  // The source record held 0 here (1000 - 1000), so 1000 proves that the master's time is written
  // to both fields.
  EXPECT_EQ(got[0].TIMESTAMPORIG, 1000);
  EXPECT_EQ(got[0].TIMECORRECTION, 0);
  EXPECT_EQ(got[0].USERDATA[0], 0);
  EXPECT_EQ(got[0].MASKIS24[0], 0);
  EXPECT_EQ(got[0].NMAXITEMS, 641);
  EXPECT_EQ(got[0].ITEMSIZE, 4);
  EXPECT_EQ(values(got[0]), (std::vector<int32_t>{4, 10, 20}));
}

// A depth of 2 leaves two master records unread. With two waiting nothing is merged; with five,
// the oldest three are, and the last of them carries the value 2.
TEST_F(HubMerge, StackDepthHoldsBackTheNewestMasterRecords) {
  LFHANDLE m = member("m");
  for (int i = 0; i < 2; ++i)
    put(m, 100 + i, 0, {i});
  step(2);
  EXPECT_TRUE(merged().empty());
  for (int i = 2; i < 5; ++i)
    put(m, 100 + i, 0, {i});
  step(2);
  const auto got = merged();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].BUF[1], 2);
  EXPECT_EQ(static_cast<int32_t>(ulflib::DS_NODESTOREAD(list[0])), 2);
}

// All three records of the member are due by time 100. The block takes event 5, the first that is
// not zero, but the values {3, 3} of the last record; event 7 is not passed on.
TEST_F(HubMerge, FirstNonZeroEventAndNewestValuesOfAMember) {
  LFHANDLE m = member("m");
  LFHANDLE a = member("a");
  put(a, 90, 0, {1, 1});
  put(a, 95, 5, {2, 2});
  put(a, 100, 7, {3, 3});
  put(m, 100, 0, {9});
  step();
  const auto got = merged();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(values(got[0]), (std::vector<int32_t>{0, 9, 5, 3, 3}));
  EXPECT_EQ(static_cast<int32_t>(ulflib::DS_NODESTOREAD(list[1])), 0) << "equal time is taken";
}

TEST_F(HubMerge, LaterMemberRecordStaysUnreadAndOldValuesStay) {
  LFHANDLE m = member("m");
  LFHANDLE a = member("a");
  put(a, 100, 3, {7});
  put(m, 100, 0, {1});
  step();
  put(a, 300, 6, {8});
  put(m, 200, 0, {2});
  step();
  const auto got = merged();
  ASSERT_EQ(got.size(), 2u);
  // The member's block is repeated with its old value 7, but its event 3 was already reported and
  // is now 0.
  EXPECT_EQ(values(got[1]), (std::vector<int32_t>{0, 2, 0, 7}));
  EXPECT_EQ(static_cast<int32_t>(ulflib::DS_NODESTOREAD(list[1])), 1);
}

struct Bit31Case {
  const char *name;
  uint32_t master;
  uint32_t member;
  bool taken;
};

class HubMergeBit31 : public HubMerge, public testing::WithParamInterface<Bit31Case> {};

TEST_P(HubMergeBit31, ComparesMemberSignedAgainstMasterUnsigned) {
  LFHANDLE m = member("m");
  LFHANDLE a = member("a");
  put(a, static_cast<int32_t>(GetParam().member), 1, {5});
  put(m, static_cast<int32_t>(GetParam().master), 0, {1});
  step();
  EXPECT_EQ(static_cast<int32_t>(ulflib::DS_NODESTOREAD(list[1])), GetParam().taken ? 0 : 1);
}

// The member's time is read as signed, the master's as unsigned. So 0x80000006 becomes -2147483642
// and is taken at master time 0x80000005, which is 2147483653, although it is one tick later.
// Below bit 31 the comparison is the ordinary one: 6 is after 5 and stays unread.
INSTANTIATE_TEST_SUITE_P(
    Cases, HubMergeBit31,
    testing::Values(Bit31Case{"member_negative_always_taken", 5, 0x80000001u, true},
                    Bit31Case{"master_high_takes_low_member", 0x80000005u, 0x7fffffffu, true},
                    Bit31Case{"both_high_member_later", 0x80000005u, 0x80000006u, true},
                    Bit31Case{"plain_later_member", 5, 6, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(HubMerge, BlocksFollowEachOtherWithEventSlots) {
  LFHANDLE m = member("m");
  LFHANDLE a = member("a");
  LFHANDLE b = member("b");
  put(a, 10, 2, {21, 22, 23, 24});
  put(b, 10, 3, {31, 32, 33});
  put(m, 10, 1, {11, 12});
  step();
  const auto got = merged();
  ASSERT_EQ(got.size(), 1u);
  // The master fills slots 0 to 2, the second member 3 to 7 and the third 8 to 11, each block
  // starting with its event.
  EXPECT_EQ(got[0].NITEMS, 12);
  EXPECT_EQ(got[0].BUF[3], 2);
  EXPECT_EQ(got[0].BUF[8], 3);
  EXPECT_EQ(values(got[0]), (std::vector<int32_t>{1, 11, 12, 2, 21, 22, 23, 24, 3, 31, 32, 33}));
}

// A member that has sent nothing takes up no slot, not even for an event, so b's block starts at
// index 2. Positions in the hub record therefore change once such a member begins to send.
TEST_F(HubMerge, SilentMemberShiftsTheBlocksAfterIt) {
  LFHANDLE m = member("m");
  member("silent");
  LFHANDLE b = member("b");
  put(b, 10, 3, {31});
  put(m, 10, 1, {11});
  step();
  const auto got = merged();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(values(got[0]), (std::vector<int32_t>{1, 11, 3, 31}));
}

TEST_F(HubMerge, MergedRecordStopsAt641Values) {
  LFHANDLE m = member("m");
  LFHANDLE a = member("a");
  TDataArray big{};
  big.INIT();
  big.TIMESTAMPDEST = 10;
  big.NITEMS = 400;
  for (int i = 0; i < 400; ++i)
    big.BUF[i] = i + 1;
  ulflib::DS_WRITE(a, &big, static_cast<int32_t>(dataformat::storedImageBytes(400)));
  big.NITEMS = 300;
  ulflib::DS_WRITE(m, &big, static_cast<int32_t>(dataformat::storedImageBytes(300)));
  step();
  const auto got = merged();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].NITEMS, 641);
  EXPECT_EQ(got[0].BUF[300], 1) << "event slot of the member";
  // The master fills slots 0 to 299, which leaves 341 of the member's 400 values; the last one
  // kept is therefore 341.
  EXPECT_EQ(got[0].BUF[640], 341);
}

TEST_F(HubMerge, MembersPastTheTenthAreNotMerged) {
  LFHANDLE m = member("m");
  std::vector<LFHANDLE> others;
  for (int i = 1; i <= 10; ++i)
    others.push_back(member("s" + std::to_string(i)));
  for (int i = 0; i < 10; ++i)
    put(others[static_cast<std::size_t>(i)], 10, 0, {100 + i});
  put(m, 10, 0, {1});
  step();
  const auto got = merged();
  ASSERT_EQ(got.size(), 1u);
  // Ten streams fit: the master and s1 to s9, with two slots each. The last value is 108 from s9,
  // and s10 keeps its record unread.
  EXPECT_EQ(got[0].NITEMS, 2 + 9 * 2);
  EXPECT_EQ(got[0].BUF[got[0].NITEMS - 1], 108);
  EXPECT_EQ(static_cast<int32_t>(ulflib::DS_NODESTOREAD(list[10])), 1) << "eleventh left alone";
}

TEST_F(HubMerge, RecordsWithImpossibleCountsAreSkipped) {
  LFHANDLE m = member("m");
  LFHANDLE a = member("a");
  TDataArray bad{};
  bad.TIMESTAMPDEST = 5;
  bad.NITEMS = 5000;
  // The whole struct is written because a count of 5000 cannot be used to size the image.
  ulflib::DS_WRITE(a, &bad, sizeof bad);
  put(a, 6, 4, {44});
  ulflib::DS_WRITE(m, &bad, sizeof bad);
  put(m, 10, 0, {1});
  step();
  const auto got = merged();
  // The bad master record gives no hub record, and the bad member record does not block the good
  // one behind it.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(values(got[0]), (std::vector<int32_t>{0, 1, 4, 44}));
}
