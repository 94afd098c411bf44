// The two 7-bit addresses a BME280 (or BMP280) answers at, chosen by how its SDO pin is wired.
// A fact of the chip, so a board description can check its sensor's address at compile time.
#pragma once

#include <cstdint>

namespace bme280 {

inline constexpr uint8_t kAddressSdoLow = 0x76;   // SDO to ground
inline constexpr uint8_t kAddressSdoHigh = 0x77;  // SDO to VDDIO

constexpr bool isChipAddress(uint8_t address) {
  return address == kAddressSdoLow || address == kAddressSdoHigh;
}

}  // namespace bme280
