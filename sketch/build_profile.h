// Everything that tells the two images apart. The build picks one with ORVANE_PROFILE_INDEX;
// nothing else in the application may differ between them. Tools that draw or document the
// wiring read the same table.
#pragma once

#include <i2c_pins.h>

#include <array>
#include <cstdint>

namespace orvane {

enum class PressureUnit : uint8_t { Hectopascal, Pascal };

enum class RecordLayout : uint8_t {
  // "TT.T,HH.H,PPPP,1,0,1": fields at fixed offsets, then the three output levels.
  FixedFieldsWithOutputs,
  // "TT.THH.HPPPPPP.P": the three numbers run together.
  NumbersRunTogether,
};

struct BuildProfile {
  const char* name;
  // GPIO of output 1, 2 and 3; commands "2"/"3" drive output 1, "4"/"5" output 2, "6"/"7"
  // output 3.
  std::array<uint8_t, 3> outputPins;
  std::array<uint8_t, 3> outputSetupOrder;
  uint8_t i2cController;
  uint8_t sdaPin;
  uint8_t sclPin;
  uint8_t sensorAddress;
  PressureUnit pressureUnit;
  RecordLayout recordLayout;
  // GPIO wired to the serial Bluetooth module's KEY input on the chip images; its other pins
  // are the board's (platform/rp2040/serial_link_pins.h).
  uint8_t bluetoothModuleKeyPin;
};

inline constexpr uint8_t kSensorAddressSdoLow = 0x76;

inline constexpr std::array<BuildProfile, 2> kBuildProfiles{{
    {
        .name = "Orvane",
        .outputPins = {1, 0, 2},
        .outputSetupOrder = {1, 0, 2},
        .i2cController = 0,
        .sdaPin = 20,
        .sclPin = 21,
        .sensorAddress = kSensorAddressSdoLow,
        .pressureUnit = PressureUnit::Hectopascal,
        .recordLayout = RecordLayout::FixedFieldsWithOutputs,
        .bluetoothModuleKeyPin = 7,
    },
    {
        .name = "Orvane_I2C1",
        .outputPins = {20, 22, 21},
        .outputSetupOrder = {20, 21, 22},
        .i2cController = 1,
        .sdaPin = 18,
        .sclPin = 19,
        .sensorAddress = kSensorAddressSdoLow,
        .pressureUnit = PressureUnit::Pascal,
        .recordLayout = RecordLayout::NumbersRunTogether,
        .bluetoothModuleKeyPin = 7,
    },
}};

// Each profile's bus pins are ones its controller can route, so a wrong pin is a build error
// rather than a board that stops at start-up (as embassy-rp's SdaPin<T>/SclPin<T> do).
constexpr bool busPinsRoutable(const BuildProfile& profile) {
  using platform::rp2040::I2cLine;
  using platform::rp2040::i2cPinRoutable;
  return i2cPinRoutable(profile.i2cController, profile.sdaPin, I2cLine::Sda) &&
         i2cPinRoutable(profile.i2cController, profile.sclPin, I2cLine::Scl);
}

static_assert(busPinsRoutable(kBuildProfiles[0]),
              "Orvane: SDA/SCL pins cannot be routed to its I2C controller");
static_assert(busPinsRoutable(kBuildProfiles[1]),
              "Orvane_I2C1: SDA/SCL pins cannot be routed to its I2C controller");

#ifdef ORVANE_PROFILE_INDEX
static_assert(ORVANE_PROFILE_INDEX >= 0 && ORVANE_PROFILE_INDEX < kBuildProfiles.size(),
              "ORVANE_PROFILE_INDEX names no build profile");
inline constexpr const BuildProfile& kProfile = kBuildProfiles[ORVANE_PROFILE_INDEX];
#endif

}  // namespace orvane
