// The node's wiring, one description per build profile: everything that tells the images
// apart. The build picks one with ORVANE_PROFILE_INDEX; nothing else in the application may
// differ between them. Only the node's own choices stand here; what the chip routes
// (chips/rp2040/) and what the board brings out (pico_w.h) are facts every profile is checked
// against at compile time. The sketch hands each part of the wiring to the platform call that
// uses it; the host node's start-up sets the virtual board's devices from it (boards/virtual/),
// the wiring tool draws it, and the build writes it out as JSON for the tests in other
// languages (board_facts.cpp).
#pragma once

#include <bme280_address.h>
#include <i2c_pins.h>
#include <uart_pins.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "node_protocol.h"
#include "pico_w.h"

namespace orvane {

using protocol::RecordLayout;

// The chip's backend drives the serial Bluetooth module from UART1 (its registers, reset bit
// and interrupt) at the module's data baud, so neither is a profile's choice: the module's TX
// and RX must be pins UART1 reaches.
inline constexpr uint8_t kLinkUart = 1;

// The serial Bluetooth module that carries the Bluetooth port on the chip images.
struct SerialLinkWiring {
  uint8_t txPin;     // to the module's RXD
  uint8_t rxPin;     // from the module's TXD
  uint8_t statePin;  // the module's link-state output, high while a remote is connected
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
  // bme280::kAddressSdoLow or kAddressSdoHigh, as the breakout's SDO is wired.
  uint8_t sensorAddress;
  // The record's layout, and with it the pressure unit (protocol::pressureUnitOf).
  RecordLayout recordLayout;
  SerialLinkWiring link;
};

// Sized by its entries, so a new board is one entry here and nothing else.
inline constexpr auto kBuildProfiles = std::to_array<BuildProfile>({
    {
        .name = "Orvane",
        .outputPins = {1, 0, 2},
        .outputSetupOrder = {1, 2, 3},
        .i2cController = 0,
        .sdaPin = 20,
        .sclPin = 21,
        .sensorAddress = bme280::kAddressSdoLow,
        .recordLayout = RecordLayout::FixedFieldsWithOutputs,
        .link = {.txPin = 4, .rxPin = 5, .statePin = 6, .keyPin = 7},
    },
    {
        .name = "Orvane_I2C1",
        .outputPins = {20, 22, 21},
        .outputSetupOrder = {1, 3, 2},
        .i2cController = 1,
        .sdaPin = 18,
        .sclPin = 19,
        .sensorAddress = bme280::kAddressSdoLow,
        .recordLayout = RecordLayout::NumbersRunTogether,
        .link = {.txPin = 4, .rxPin = 5, .statePin = 6, .keyPin = 7},
    },
});

// Every GPIO a profile uses, each once in a sound profile.
constexpr std::array<uint8_t, 9> pinsOf(const BuildProfile& profile) {
  const SerialLinkWiring& link = profile.link;
  return {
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
}

// Each profile's bus and link pins are ones its controllers can route, so a wrong pin is a
// build error rather than a board that stops at start-up (as embassy-rp's SdaPin<T>/SclPin<T>
// do).
constexpr bool busPinsRoutable(const BuildProfile& profile) {
  using chips::rp2040::I2cLine;
  using chips::rp2040::i2cPinRoutable;
  return i2cPinRoutable(profile.i2cController, profile.sdaPin, I2cLine::Sda) &&
         i2cPinRoutable(profile.i2cController, profile.sclPin, I2cLine::Scl);
}

constexpr bool linkPinsRoutable(const BuildProfile& profile) {
  using chips::rp2040::UartLine;
  using chips::rp2040::uartPinRoutable;
  return uartPinRoutable(kLinkUart, profile.link.txPin, UartLine::Tx) &&
         uartPinRoutable(kLinkUart, profile.link.rxPin, UartLine::Rx);
}

// Wires reach only the GPIOs the Pico W's header brings out; the chip's others serve the
// radio and the board.
constexpr bool pinsOnHeader(const BuildProfile& profile) {
  for (const uint8_t pin : pinsOf(profile)) {
    if (!pico_w::onHeader(pin)) return false;
  }
  return true;
}

// No GPIO serves two purposes.
constexpr bool pinsDistinct(const BuildProfile& profile) {
  const std::array<uint8_t, 9> pins = pinsOf(profile);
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

constexpr bool sensorAddressAnswered(const BuildProfile& profile) {
  return bme280::isChipAddress(profile.sensorAddress);
}

// The output pins in the order they are set up.
constexpr std::array<uint8_t, 3> outputPinsInSetupOrder(const BuildProfile& profile) {
  std::array<uint8_t, 3> pins{};
  for (size_t i = 0; i < pins.size(); ++i)
    pins[i] = profile.outputPins[profile.outputSetupOrder[i] - 1];
  return pins;
}

constexpr bool soundProfile(const BuildProfile& profile) {
  return busPinsRoutable(profile) && linkPinsRoutable(profile) && pinsOnHeader(profile) &&
         pinsDistinct(profile) && setupOrderCoversOutputs(profile) &&
         sensorAddressAnswered(profile);
}

constexpr bool everyProfile(bool (*holds)(const BuildProfile&)) {
  for (const BuildProfile& profile : kBuildProfiles) {
    if (!holds(profile)) return false;
  }
  return true;
}

static_assert(everyProfile(busPinsRoutable),
              "a profile's SDA or SCL is a pin its I2C controller cannot route");
static_assert(everyProfile(linkPinsRoutable),
              "a profile's module TX or RX is a pin UART1 cannot route (TX: GP4, GP8, GP20; RX: "
              "GP5, GP9, GP21 on the header)");
static_assert(everyProfile(pinsOnHeader),
              "a profile uses a GPIO the Pico W's header does not bring out (GP23 to GP25, GP29)");
static_assert(everyProfile(pinsDistinct), "a profile uses a GPIO twice");
static_assert(everyProfile(setupOrderCoversOutputs),
              "a profile's output set-up order misses an output or names one twice");
static_assert(everyProfile(sensorAddressAnswered),
              "a profile's sensor address is neither of the BME280's two (0x76, 0x77)");

#ifdef ORVANE_PROFILE_INDEX
static_assert(ORVANE_PROFILE_INDEX >= 0 && ORVANE_PROFILE_INDEX < kBuildProfiles.size(),
              "ORVANE_PROFILE_INDEX names no build profile");
inline constexpr const BuildProfile& kProfile = kBuildProfiles[ORVANE_PROFILE_INDEX];
#endif

#ifdef ORVANE_PROFILE_NAME
// The build names each image from this table's text (boards/CMakeLists.txt); the compiled
// table must say the same.
static_assert(std::string_view(kProfile.name) == ORVANE_PROFILE_NAME,
              "the image is not named as its profile");
static_assert(ORVANE_PROFILE_COUNT == kBuildProfiles.size(),
              "the build found another number of profiles than the table has");
#endif

}  // namespace orvane
