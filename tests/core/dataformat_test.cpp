#include "core/dataformat.h"

#include <gtest/gtest.h>

#include <cstring>

using dataformat::TDataArray;

TEST(TDataArray, InitSetsHeadFieldsAndLeavesTheRest) {
  TDataArray r;
  // An untouched 32-bit field then reads 0x5a5a5a5a, which exposes any write beyond the head.
  std::memset(&r, 0x5a, sizeof r);
  r.INIT();
  EXPECT_EQ(r.NMAXITEMS, 641);
  EXPECT_EQ(r.ITEMSIZE, 4);
  EXPECT_EQ(r.NITEMS, -127);
  EXPECT_EQ(r.TIMESTAMPDEST, 0);
  EXPECT_EQ(r.TIMESTAMPORIG, 0);
  EXPECT_EQ(r.TIMECORRECTION, 0);
  EXPECT_EQ(r.USERDATA[5], 0x5a5a5a5a);
  EXPECT_EQ(r.MASKIS24[19], 0x5a5a5a5a);
  EXPECT_EQ(r.BUF[640], 0x5a5a5a5a);
}

TEST(TDataArray, FreshRecordIsZeroFilled) {
  TDataArray r{};
  EXPECT_EQ(r.NITEMS, 0);
  EXPECT_EQ(r.BUF[640], 0);
  EXPECT_EQ(r.spare, 0);
}

TEST(TDataArray, InitCopyCopiesValuesMasksAndUserData) {
  TDataArray c{};
  c.NITEMS = 3;
  // Unlike 641 and 4, so the checks can tell a reset from a copy.
  c.NMAXITEMS = 7;
  c.ITEMSIZE = 9;
  c.TIMESTAMPDEST = 11;
  c.TIMESTAMPORIG = 12;
  c.TIMECORRECTION = 13;
  for (int i = 0; i < 6; ++i)
    c.USERDATA[i] = 100 + i;
  for (int i = 0; i < 20; ++i)
    c.MASKIS24[i] = 200 + i;
  for (int i = 0; i < 5; ++i)
    c.BUF[i] = 300 + i;
  TDataArray r{};
  // The source holds 303 here, so copying past NITEMS would overwrite this marker.
  r.BUF[3] = -1;
  ASSERT_TRUE(r.INITCOPY(c));
  EXPECT_EQ(r.NMAXITEMS, 641);
  EXPECT_EQ(r.ITEMSIZE, 4);
  EXPECT_EQ(r.NITEMS, 3);
  EXPECT_EQ(r.TIMESTAMPDEST, 11);
  EXPECT_EQ(r.TIMESTAMPORIG, 12);
  EXPECT_EQ(r.TIMECORRECTION, 13);
  EXPECT_EQ(r.BUF[2], 302);
  EXPECT_EQ(r.BUF[3], -1) << "values past NITEMS stay";
  EXPECT_EQ(r.USERDATA[5], 105);
  EXPECT_EQ(r.MASKIS24[19], 219);
}

TEST(TDataArray, InitCopyRefusesCountsOutsideTheRecord) {
  // INIT leaves -127, so a source whose count was never set is refused.
  for (int n : {-1, 642, -127, 1 << 30}) {
    TDataArray c{};
    c.NITEMS = n;
    TDataArray r{};
    r.NITEMS = 5;
    EXPECT_FALSE(r.INITCOPY(c)) << n;
    EXPECT_EQ(r.NITEMS, 5) << n;
  }
}

TEST(TDataArray, StoredImageLengths) {
  EXPECT_EQ(dataformat::storedImageBytes(0), 128u);
  EXPECT_EQ(dataformat::storedImageBytes(1), 132u);
  EXPECT_EQ(dataformat::storedImageBytes(641), 2692u);
  EXPECT_EQ(dataformat::storedImageBytes(642), 0u);
  EXPECT_EQ(dataformat::storedImageBytes(-1), 0u);
}

TEST(TDataArray, StoredImageEndsWithTheLastValue) {
  TDataArray r{};
  r.NITEMS = 4;
  r.BUF[3] = 0x01020304;
  const auto *bytes = reinterpret_cast<const unsigned char *>(&r);
  // 128 + 4 * 4 = 144, while BUF[3] fills bytes 140 to 143.
  const std::size_t end = dataformat::storedImageBytes(r.NITEMS);
  EXPECT_EQ(bytes[124 + 4 * 4], 0x04); // little-endian, first byte of BUF[3]
  EXPECT_EQ(bytes[end - 1], 0x01);
}

TEST(TDataArray, ElectrodeMaskBits) {
  TDataArray r{};
  r.MASKIS24[1] = 2; // channel 33
  EXPECT_TRUE(dataformat::isElectrode(r, 33));
  EXPECT_FALSE(dataformat::isElectrode(r, 32));
  // 640 / 32 gives word 20, one past the last mask word.
  EXPECT_FALSE(dataformat::isElectrode(r, 640));
}
