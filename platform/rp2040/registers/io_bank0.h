// IO_BANK0: the function multiplexer of GPIO 0..29, and their interrupts.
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

// Raw interrupts (edges latched, cleared by writing 1) and core 0's enables, four bits a GPIO,
// eight GPIOs a register.
inline constexpr RegisterAddress INTR0 = IO_BANK0_BASE + 0x0F0;
inline constexpr RegisterAddress PROC0_INTE0 = IO_BANK0_BASE + 0x100;

constexpr RegisterAddress INTR(unsigned gpio) {
  return INTR0 + 4 * (gpio / 8);
}
constexpr RegisterAddress PROC0_INTE(unsigned gpio) {
  return PROC0_INTE0 + 4 * (gpio / 8);
}
constexpr uint32_t GPIO_EDGE_HIGH(unsigned gpio) {
  return bit(4 * (gpio % 8) + 3);
}

}  // namespace platform::rp2040::io_bank0
