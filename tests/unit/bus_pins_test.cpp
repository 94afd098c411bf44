// Which pins reach which I2C and UART line, and the build profiles' compile-time checks built
// on them.
#include <gtest/gtest.h>
#include <i2c_pins.h>
#include <uart_pins.h>

#include <vector>

#include "build_profile.h"

namespace {

using chips::rp2040::I2cLine;
using chips::rp2040::i2cPinRoutable;
using chips::rp2040::UartLine;
using chips::rp2040::uartPinRoutable;

// Index 0 holds the pin of output 1, since the set-up order counts outputs from 1.
constexpr orvane::BuildProfile withFirstOutput(uint8_t pin) {
  orvane::BuildProfile profile = orvane::kBuildProfiles[0];
  profile.outputPins[0] = pin;
  return profile;
}

// Copies the first build profile and replaces only its three I2C fields, so a check's result turns
// on the pins given here. It is constexpr because the static_asserts below call it, so a wrong
// result stops the build instead of failing a test run.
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
// The same pins pass as (0, 20, 21) above, so this shows that each pin is tied to one line and not
// just to a controller.
static_assert(!orvane::busPinsRoutable(withBusPins(0, 21, 20)), "SDA and SCL swapped");
static_assert(!orvane::busPinsRoutable(withBusPins(1, 20, 21)), "I2C0's pins on I2C1");
static_assert(!orvane::busPinsRoutable(withBusPins(0, 20, 30)), "no GP30");
static_assert(!orvane::busPinsRoutable(withBusPins(2, 0, 1)), "no I2C2");

constexpr orvane::BuildProfile withLink(uint8_t tx, uint8_t rx) {
  orvane::BuildProfile profile = orvane::kBuildProfiles[0];
  profile.link.txPin = tx;
  profile.link.rxPin = rx;
  return profile;
}

static_assert(orvane::linkPinsRoutable(withLink(4, 5)));
static_assert(orvane::linkPinsRoutable(withLink(8, 9)));
static_assert(orvane::linkPinsRoutable(withLink(20, 9)), "TX and RX need not be neighbours");
static_assert(!orvane::linkPinsRoutable(withLink(5, 4)), "TX and RX swapped");
static_assert(!orvane::linkPinsRoutable(withLink(0, 1)), "UART0's pins: the module is on UART1");

constexpr orvane::BuildProfile withKeyPin(uint8_t pin) {
  orvane::BuildProfile profile = orvane::kBuildProfiles[0];
  profile.link.keyPin = pin;
  return profile;
}

// The header brings out GP0 to GP22 and GP26 to GP28; the others serve the radio and the board.
static_assert(orvane::pinsOnHeader(withKeyPin(22)));
static_assert(orvane::pinsOnHeader(withKeyPin(26)));
static_assert(!orvane::pinsOnHeader(withKeyPin(23)), "the radio's power enable");
static_assert(!orvane::pinsOnHeader(withKeyPin(25)), "the radio's chip select");
static_assert(!orvane::pinsOnHeader(withKeyPin(29)), "VSYS sense");
static_assert(!orvane::pinsOnHeader(withFirstOutput(24)), "an output off the header");

constexpr orvane::BuildProfile withSensorAt(uint8_t address) {
  orvane::BuildProfile profile = orvane::kBuildProfiles[0];
  profile.sensorAddress = address;
  return profile;
}

static_assert(orvane::sensorAddressAnswered(withSensorAt(0x76)));
static_assert(orvane::sensorAddressAnswered(withSensorAt(0x77)));
static_assert(!orvane::sensorAddressAnswered(withSensorAt(0x78)), "no such BME280 address");
static_assert(!orvane::sensorAddressAnswered(withSensorAt(0xEC)), "the 8-bit write address");

static_assert(orvane::soundProfile(orvane::kBuildProfiles[0]));
static_assert(!orvane::pinsDistinct(withFirstOutput(orvane::kBuildProfiles[0].link.keyPin)),
              "an output on the module's KEY");
// The set-up order names outputs by number, not by pin, so it stays valid when a pin changes. The
// next assertion looks up the pins through that order and finds the new pin 3 in first place.
static_assert(orvane::setupOrderCoversOutputs(withFirstOutput(3)),
              "moving an output's pin is one edit: its set-up follows it");
static_assert(orvane::outputPinsInSetupOrder(withFirstOutput(3))[0] == 3);

constexpr orvane::BuildProfile withSetupOrder(std::array<uint8_t, 3> order) {
  orvane::BuildProfile profile = orvane::kBuildProfiles[0];
  profile.outputSetupOrder = order;
  return profile;
}

// Naming output 1 twice leaves output 2 without set-up, although the list still has three entries.
static_assert(!orvane::setupOrderCoversOutputs(withSetupOrder({1, 1, 3})),
              "an output set up twice");
static_assert(!orvane::setupOrderCoversOutputs(withSetupOrder({1, 2, 4})), "no output 4");
static_assert(!orvane::setupOrderCoversOutputs(withSetupOrder({0, 1, 2})), "outputs count from 1");

// The GPIOs, of the 32 the chip numbers, for which `reaches(pin)` holds.
template <typename Reaches>
std::vector<unsigned> pinsWhere(Reaches reaches) {
  std::vector<unsigned> pins;
  // Goes past GP29 on purpose: a rule that only looked at the pattern of pin numbers would also
  // accept 30 or 31, and they would show up as extra entries. Pins are collected in ascending
  // order, which the expected lists must follow.
  for (uint8_t pin = 0; pin < 32; ++pin) {
    if (reaches(pin)) pins.push_back(pin);
  }
  return pins;
}

std::vector<unsigned> routablePins(uint8_t controller, I2cLine line) {
  return pinsWhere([&](uint8_t pin) { return i2cPinRoutable(controller, pin, line); });
}

// Written out from the datasheet's GPIO function table, not computed the way the facts are.
TEST(BusPins, EachLineReachesTheDatasheetsPins) {
  using Pins = std::vector<unsigned>;
  EXPECT_EQ(routablePins(0, I2cLine::Sda), (Pins{0, 4, 8, 12, 16, 20, 24, 28}));
  EXPECT_EQ(routablePins(0, I2cLine::Scl), (Pins{1, 5, 9, 13, 17, 21, 25, 29}));
  // I2C1 has one pin fewer on each line than I2C0: in steps of four the next ones would be 30 and
  // 31, which must be rejected.
  EXPECT_EQ(routablePins(1, I2cLine::Sda), (Pins{2, 6, 10, 14, 18, 22, 26}));
  EXPECT_EQ(routablePins(1, I2cLine::Scl), (Pins{3, 7, 11, 15, 19, 23, 27}));
  EXPECT_TRUE(routablePins(2, I2cLine::Sda).empty());
}

std::vector<unsigned> uartPins(uint8_t uart, UartLine line) {
  return pinsWhere([&](uint8_t pin) { return uartPinRoutable(uart, pin, line); });
}

TEST(BusPins, EachUartLineReachesTheDatasheetsPins) {
  using Pins = std::vector<unsigned>;
  // Unlike I2C, the UARTs do not take turns evenly: going up in fours from pin 0, TX belongs to
  // UART 0, 1, 1, 0, 0, 1, 1, 0. RX is the pin after each TX.
  EXPECT_EQ(uartPins(0, UartLine::Tx), (Pins{0, 12, 16, 28}));
  EXPECT_EQ(uartPins(0, UartLine::Rx), (Pins{1, 13, 17, 29}));
  EXPECT_EQ(uartPins(1, UartLine::Tx), (Pins{4, 8, 20, 24}));
  EXPECT_EQ(uartPins(1, UartLine::Rx), (Pins{5, 9, 21, 25}));
  EXPECT_TRUE(uartPins(2, UartLine::Tx).empty());
}

}  // namespace
