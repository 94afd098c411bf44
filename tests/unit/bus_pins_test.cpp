// Which pins reach which I2C line, and the build profiles' compile-time check built on it.
#include <gtest/gtest.h>
#include <i2c_pins.h>

#include <vector>

#include "build_profile.h"

namespace {

using platform::rp2040::I2cLine;
using platform::rp2040::i2cPinRoutable;

constexpr orvane::BuildProfile withBusPins(uint8_t controller, uint8_t sda, uint8_t scl) {
  orvane::BuildProfile profile = orvane::kBuildProfiles[0];
  profile.i2cController = controller;
  profile.sdaPin = sda;
  profile.sclPin = scl;
  return profile;
}

// The check a profile's static_assert makes, on profiles that must pass and fail it.
static_assert(orvane::busPinsRoutable(withBusPins(0, 20, 21)));
static_assert(orvane::busPinsRoutable(withBusPins(1, 18, 19)));
static_assert(orvane::busPinsRoutable(withBusPins(0, 0, 1)));
static_assert(!orvane::busPinsRoutable(withBusPins(0, 21, 20)), "SDA and SCL swapped");
static_assert(!orvane::busPinsRoutable(withBusPins(1, 20, 21)), "I2C0's pins on I2C1");
static_assert(!orvane::busPinsRoutable(withBusPins(0, 20, 30)), "no GP30");
static_assert(!orvane::busPinsRoutable(withBusPins(2, 0, 1)), "no I2C2");

std::vector<unsigned> routablePins(uint8_t controller, I2cLine line) {
  std::vector<unsigned> pins;
  for (uint8_t pin = 0; pin < 32; ++pin) {
    if (i2cPinRoutable(controller, pin, line)) pins.push_back(pin);
  }
  return pins;
}

// Written out from the datasheet's GPIO function table, not computed the way the facts are.
TEST(BusPins, EachLineReachesTheDatasheetsPins) {
  using Pins = std::vector<unsigned>;
  EXPECT_EQ(routablePins(0, I2cLine::Sda), (Pins{0, 4, 8, 12, 16, 20, 24, 28}));
  EXPECT_EQ(routablePins(0, I2cLine::Scl), (Pins{1, 5, 9, 13, 17, 21, 25, 29}));
  EXPECT_EQ(routablePins(1, I2cLine::Sda), (Pins{2, 6, 10, 14, 18, 22, 26}));
  EXPECT_EQ(routablePins(1, I2cLine::Scl), (Pins{3, 7, 11, 15, 19, 23, 27}));
  EXPECT_TRUE(routablePins(2, I2cLine::Sda).empty());
}

}  // namespace
