// Which GPIOs the RP2040 can route to each UART's TX and RX, from the datasheet's GPIO function
// table (function 2): in groups of four pins, the first is a UART's TX and the second its RX,
// the groups taking UART0, UART1, UART1, UART0 in turn (GP0 UART0, GP4 and GP8 UART1, GP12 and
// GP16 UART0, ..., GP28 UART0). Constant facts of the chip, checked by the build profiles.
#pragma once

#include <cstdint>

#include "i2c_pins.h"

namespace chips::rp2040 {

enum class UartLine : uint8_t { Tx = 0, Rx = 1 };

constexpr bool uartPinRoutable(uint8_t uart, uint8_t pin, UartLine line) {
  const unsigned group = pin / 4u;
  return uart < 2 && pin < kGpioCount && pin % 4 == static_cast<uint8_t>(line) &&
         ((group + 1) / 2) % 2 == uart;
}

}  // namespace chips::rp2040
