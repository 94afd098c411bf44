// Which GPIOs the RP2040 can route to each I2C controller's lines, from the datasheet's GPIO
// function table. It repeats every four pins: GPn is I2C0 SDA for n%4 == 0, I2C0 SCL for 1,
// I2C1 SDA for 2 and I2C1 SCL for 3, up to GP29. Constant facts of the chip, so a build profile
// checks its pins against them at compile time, and the backends check the pins they are
// handed; the virtual board, a Pico W too, uses the same.
#pragma once

#include <cstdint>

namespace chips::rp2040 {

inline constexpr uint8_t kGpioCount = 30;
inline constexpr uint8_t kI2cControllers = 2;

enum class I2cLine : uint8_t { Sda = 0, Scl = 1 };

constexpr bool i2cPinRoutable(uint8_t controller, uint8_t pin, I2cLine line) {
  return controller < kI2cControllers && pin < kGpioCount &&
         pin % 4 == controller * 2 + static_cast<uint8_t>(line);
}

}  // namespace chips::rp2040
