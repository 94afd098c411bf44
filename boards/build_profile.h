// One description per board: everything that tells the images apart, the wiring of the board
// they run on among it. The build picks one with ORVANE_PROFILE_INDEX; nothing else in the
// application may differ between them. The sketch, both backends (selected_profile.h) and the
// wiring tool read this table, and the build writes it out as JSON for the tests in other
// languages (board_facts.cpp). Every pin is checked against the chip's facts at compile time.
#pragma once

#include <i2c_pins.h>
#include <uart_pins.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "node_protocol.h"

namespace orvane {

using protocol::RecordLayout;

// The serial Bluetooth module that carries the Bluetooth port on the chip images.
struct SerialLinkWiring {
  uint8_t uart;
  uint8_t txPin;     // to the module's RXD
  uint8_t rxPin;     // from the module's TXD
  uint8_t statePin;  // the module's link-state output, high while a remote is connected
  uint32_t baud;     // in data mode
  uint8_t keyPin;    // to the module's KEY input, raised to set the module up
};

struct BuildProfile {
  const char* name;
  // GPIO of output 1, 2 and 3; commands "2"/"3" drive output 1, "4"/"5" output 2, "6"/"7"
  // output 3.
  std::array<uint8_t, 3> outputPins;
  // The order the outputs are made outputs in, as output numbers (1 to 3), so that a pin is
  // named in one place only.
  std::array<uint8_t, 3> outputSetupOrder;
  uint8_t i2cController;
  uint8_t sdaPin;
  uint8_t sclPin;
  uint8_t sensorAddress;
  // The record's layout, and with it the pressure unit (protocol::pressureUnitOf).
  RecordLayout recordLayout;
  SerialLinkWiring link;
  uint32_t consoleBaud;
};

inline constexpr uint8_t kSensorAddressSdoLow = 0x76;

// Sized by its entries, so a new board is one entry here and nothing else.
inline constexpr auto kBuildProfiles = std::to_array<BuildProfile>({
    {
        .name = "Orvane",
        .outputPins = {1, 0, 2},
        .outputSetupOrder = {1, 2, 3},
        .i2cController = 0,
        .sdaPin = 20,
        .sclPin = 21,
        .sensorAddress = kSensorAddressSdoLow,
        .recordLayout = RecordLayout::FixedFieldsWithOutputs,
        .link = {.uart = 1, .txPin = 4, .rxPin = 5, .statePin = 6, .baud = 115200, .keyPin = 7},
        .consoleBaud = 115200,
    },
    {
        .name = "Orvane_I2C1",
        .outputPins = {20, 22, 21},
        .outputSetupOrder = {1, 3, 2},
        .i2cController = 1,
        .sdaPin = 18,
        .sclPin = 19,
        .sensorAddress = kSensorAddressSdoLow,
        .recordLayout = RecordLayout::NumbersRunTogether,
        .link = {.uart = 1, .txPin = 4, .rxPin = 5, .statePin = 6, .baud = 115200, .keyPin = 7},
        .consoleBaud = 115200,
    },
});

// Each profile's bus and link pins are ones its controllers can route, so a wrong pin is a
// build error rather than a board that stops at start-up (as embassy-rp's SdaPin<T>/SclPin<T>
// do).
constexpr bool busPinsRoutable(const BuildProfile& profile) {
  using platform::rp2040::I2cLine;
  using platform::rp2040::i2cPinRoutable;
  return i2cPinRoutable(profile.i2cController, profile.sdaPin, I2cLine::Sda) &&
         i2cPinRoutable(profile.i2cController, profile.sclPin, I2cLine::Scl);
}

constexpr bool linkPinsRoutable(const BuildProfile& profile) {
  using platform::rp2040::kGpioCount;
  using platform::rp2040::UartLine;
  using platform::rp2040::uartPinRoutable;
  const SerialLinkWiring& link = profile.link;
  return uartPinRoutable(link.uart, link.txPin, UartLine::Tx) &&
         uartPinRoutable(link.uart, link.rxPin, UartLine::Rx) && link.statePin < kGpioCount &&
         link.keyPin < kGpioCount;
}

// No GPIO serves two purposes.
constexpr bool pinsDistinct(const BuildProfile& profile) {
  const SerialLinkWiring& link = profile.link;
  const std::array<uint8_t, 9> pins = {
      profile.outputPins[0],
      profile.outputPins[1],
      profile.outputPins[2],
      profile.sdaPin,
      profile.sclPin,
      link.txPin,
      link.rxPin,
      link.statePin,
      link.keyPin,
  };
  for (size_t i = 0; i < pins.size(); ++i) {
    for (size_t j = i + 1; j < pins.size(); ++j) {
      if (pins[i] == pins[j]) return false;
    }
  }
  return true;
}

// The outputs are set up in some order, each exactly once.
constexpr bool setupOrderCoversOutputs(const BuildProfile& profile) {
  for (uint8_t output = 1; output <= profile.outputPins.size(); ++output) {
    int seen = 0;
    for (const uint8_t setUp : profile.outputSetupOrder) seen += setUp == output ? 1 : 0;
    if (seen != 1) return false;
  }
  return true;
}

// The output pins in the order they are set up.
constexpr std::array<uint8_t, 3> outputPinsInSetupOrder(const BuildProfile& profile) {
  std::array<uint8_t, 3> pins{};
  for (size_t i = 0; i < pins.size(); ++i)
    pins[i] = profile.outputPins[profile.outputSetupOrder[i] - 1];
  return pins;
}

constexpr bool soundProfile(const BuildProfile& profile) {
  return busPinsRoutable(profile) && linkPinsRoutable(profile) && pinsDistinct(profile) &&
         setupOrderCoversOutputs(profile);
}

static_assert(
    [] {
      for (const BuildProfile& profile : kBuildProfiles) {
        if (!soundProfile(profile)) return false;
      }
      return true;
    }(),
    "a profile has a pin its controller cannot route, a pin used twice, or an output never set "
    "up");

#ifdef ORVANE_PROFILE_INDEX
static_assert(ORVANE_PROFILE_INDEX >= 0 && ORVANE_PROFILE_INDEX < kBuildProfiles.size(),
              "ORVANE_PROFILE_INDEX names no build profile");
inline constexpr const BuildProfile& kProfile = kBuildProfiles[ORVANE_PROFILE_INDEX];
#endif

}  // namespace orvane
