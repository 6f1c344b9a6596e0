// Where a window opens on the one screen of the test, 1280 by 800 pixels (the offscreen platform
// with the size that CMakeLists gives it): where it asks when it fits, moved in when it would
// reach past an edge.
#include "platform/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct PlaceCase {
  const char *name;
  QPoint wanted;
  QSize size;
  QPoint placed;
};

void PrintTo(const PlaceCase &row, std::ostream *os) { *os << row.name; }

class Placement : public testing::TestWithParam<PlaceCase> {};

TEST(PlacementScreen, IsTheOneOfTheTest) {
  EXPECT_EQ(QGuiApplication::primaryScreen()->availableGeometry(), QRect(0, 0, 1280, 800));
}

TEST_P(Placement, KeepsTheWindowOnTheScreen) {
  QWidget window;
  window.resize(GetParam().size);
  platform::placeOnScreen(window, GetParam().wanted);
  EXPECT_EQ(window.pos(), GetParam().placed);
  EXPECT_EQ(window.size(), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Placement,
    testing::Values(PlaceCase{"fits", {700, 195}, {500, 590}, {700, 195}},
                    PlaceCase{"fits_exactly", {591, 210}, {689, 590}, {591, 210}},
                    PlaceCase{"past_the_right_edge", {700, 195}, {689, 590}, {591, 195}},
                    PlaceCase{"past_the_bottom_edge", {100, 400}, {689, 590}, {100, 210}},
                    PlaceCase{"past_both", {1000, 700}, {300, 200}, {980, 600}},
                    PlaceCase{"past_the_top_left", {-50, -20}, {300, 200}, {0, 0}},
                    PlaceCase{"off_the_screen", {2000, 2000}, {300, 200}, {980, 600}},
                    PlaceCase{"larger_than_the_screen", {700, 195}, {1400, 900}, {0, 0}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
