// IO_BANK0: the function multiplexer of GPIO 0..29.
#pragma once

#include "mmio.h"

namespace platform::rp2040::io_bank0 {

inline constexpr RegisterAddress IO_BANK0_BASE = 0x40014000;

constexpr RegisterAddress GPIO_CTRL(unsigned gpio) {
  // Each pin has a STATUS word followed by its CTRL word, hence 8 bytes a pin plus 4: GPIO 5 is at
  // 0x4001402C.
  return IO_BANK0_BASE + 8 * gpio + 4;
}

inline constexpr Field GPIO_CTRL_FUNCSEL{0, 5};
inline constexpr uint32_t FUNCSEL_UART = 2;
inline constexpr uint32_t FUNCSEL_I2C = 3;
inline constexpr uint32_t FUNCSEL_SIO = 5;
// The reset value: no peripheral is connected to the pin.
inline constexpr uint32_t FUNCSEL_NULL = 0x1F;

}  // namespace platform::rp2040::io_bank0
