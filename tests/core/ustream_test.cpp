// The bus helpers on the real bus: header-area text, the read-handle owner, and opening only a
// stream that is there.
#include "core/ustream.h"

#include "core/ulflib.h"
#include "tests/support/bus.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class StreamHelpers : public testing::Test {
protected:
  void SetUp() override { testsupport::loadBus(); }
  // Read handles this process can still take.
  int freeReadHandles() {
    const std::string probe = dir.path() + "probe";
    std::vector<void *> taken;
    while (void *rh = ulflib::DS_OPENREAD(probe.c_str()))
      taken.push_back(rh);
    for (void *rh : taken)
      ulflib::DS_CLOSEREAD(rh);
    return static_cast<int>(taken.size());
  }
  testsupport::ScratchDir dir;
};

TEST(HeaderText, EndsAtTheZeroByteAndNeverPassesTheArea) {
  std::array<char, DS_HEADER_AREA_SIZE + 8> area{};
  std::memcpy(area.data(), "<info/>\0<more/>", 15);
  EXPECT_EQ(ustream::headerText(area.data()), "<info/>");
  area.fill('x'); // no zero byte within the area
  EXPECT_EQ(ustream::headerText(area.data()).size(), std::size_t{DS_HEADER_AREA_SIZE});
  EXPECT_TRUE(ustream::headerText(nullptr).empty());
}

TEST_F(StreamHelpers, AMissingStreamGivesNoHandleAndIsNotMade) {
  const std::string path = dir.path() + "absent";
  EXPECT_FALSE(ustream::streamExists(path));
  const ustream::ReadHandle rh = ustream::openStream(path);
  EXPECT_FALSE(rh);
  EXPECT_FALSE(fs::exists(path + ".#"));
}

TEST_F(StreamHelpers, AnExistingStreamGivesAHandleOnItsHeader) {
  const std::string path = dir.path() + "eeg";
  void *wh = ulflib::DS_OPENWRITE(path.c_str(), 0, 500);
  ASSERT_NE(wh, nullptr);
  std::strcpy(ulflib::DS_GETXMLPTR(wh), "<info/>");
  {
    const ustream::ReadHandle rh = ustream::openStream(path);
    ASSERT_TRUE(rh);
    EXPECT_EQ(ustream::headerText(ulflib::DS_GETXMLPTR(ulflib::DS_WRHANDLE(rh.get()))), "<info/>");
  }
  ulflib::DS_CLOSEWRITE(wh);
}

TEST_F(StreamHelpers, TheOwnerClosesItsHandleUnlessReleased) {
  const int before = freeReadHandles();
  const std::string path = dir.path() + "probe";
  { const ustream::ReadHandle rh(ulflib::DS_OPENREAD(path.c_str())); }
  EXPECT_EQ(freeReadHandles(), before);
  void *kept = nullptr;
  {
    ustream::ReadHandle rh(ulflib::DS_OPENREAD(path.c_str()));
    kept = rh.release();
    EXPECT_FALSE(rh);
  }
  EXPECT_EQ(freeReadHandles(), before - 1);
  ulflib::DS_CLOSEREAD(kept);
  EXPECT_EQ(freeReadHandles(), before);
}

} // namespace
