// Pad settings and function selection of GPIO 0..29, shared by every driver that owns pins.
#pragma once

#include <cstdint>

#include "registers/io_bank0.h"
#include "registers/pads_bank0.h"

namespace platform::rp2040 {

// Pads are set up for 4 mA with the Schmitt trigger and the input buffer on, so a pin always
// reads back its level, driven or not.
inline constexpr uint32_t kPadBase =
    pads_bank0::GPIO_IE | pads_bank0::GPIO_SCHMITT | pads_bank0::GPIO_DRIVE(pads_bank0::DRIVE_4MA);

inline void configurePad(uint8_t gpio, uint32_t padBits) {
  writeReg(pads_bank0::GPIO(gpio), padBits);
}

inline void selectFunction(uint8_t gpio, uint32_t funcsel) {
  // Overrides off: the selected peripheral drives the pin as it is.
  writeReg(io_bank0::GPIO_CTRL(gpio), io_bank0::GPIO_CTRL_FUNCSEL(funcsel));
}

}  // namespace platform::rp2040
