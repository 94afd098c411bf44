#include "boards/pico_w.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::pico_w {
namespace {

// The Pico W pinout as printed on the board's data sheet: every GPIO the header brings out.
struct GpioOnHeader {
  uint8_t gpio;
  uint8_t physical;
};

TEST(PicoWHeader, BringsEveryGpioOutOnItsPhysicalPin) {
  const std::vector<GpioOnHeader> pinout{
      {0, 1},   {1, 2},   {2, 4},   {3, 5},   {4, 6},   {5, 7},   {6, 9},   {7, 10},  {8, 11},
      {9, 12},  {10, 14}, {11, 15}, {12, 16}, {13, 17}, {14, 19}, {15, 20}, {16, 21}, {17, 22},
      {18, 24}, {19, 25}, {20, 26}, {21, 27}, {22, 29}, {26, 31}, {27, 32}, {28, 34},
  };
  for (const GpioOnHeader& pin : pinout) {
    EXPECT_EQ(physicalPinOfGpio(pin.gpio), pin.physical) << "GP" << int(pin.gpio);
    EXPECT_EQ(headerPin(pin.physical).gpio, pin.gpio) << "pin " << int(pin.physical);
  }
}

TEST(PicoWHeader, KeepsTheRadioAndBoardGpiosOffTheHeader) {
  for (const uint8_t gpio : {23, 24, 25, 29, 30}) {
    EXPECT_FALSE(physicalPinOfGpio(gpio)) << "GP" << int(gpio);
  }
}

TEST(PicoWHeader, HasGroundAndSupplyWhereTheBoardHasThem) {
  std::vector<int> grounds;
  for (const HeaderPin& pin : kPicoWHeader) {
    if (pin.kind == PinKind::Ground) grounds.push_back(pin.physical);
  }
  EXPECT_EQ(grounds, (std::vector<int>{3, 8, 13, 18, 23, 28, 33, 38}));
  EXPECT_EQ(headerPin(k3v3OutPin).kind, PinKind::Power3v3Out);
  EXPECT_EQ(headerPin(36).physical, 36);
}

TEST(PicoWHeader, ListsThePinsInPhysicalOrder) {
  for (size_t i = 0; i < kPicoWHeader.size(); ++i) EXPECT_EQ(kPicoWHeader[i].physical, i + 1);
}

struct Placement {
  uint8_t physical;
  Side side;
  int row;
};

TEST(PicoWHeader, RunsDownTheLeftAndUpTheRight) {
  const std::vector<Placement> placements{
      {1, Side::Left, 0},   {20, Side::Left, 19}, {21, Side::Right, 19},
      {36, Side::Right, 4}, {40, Side::Right, 0}, {9, Side::Left, 8},
  };
  for (const Placement& p : placements) {
    EXPECT_EQ(sideOf(p.physical), p.side) << "pin " << int(p.physical);
    EXPECT_EQ(rowOf(p.physical), p.row) << "pin " << int(p.physical);
  }
}

}  // namespace
}  // namespace orvane::pico_w
