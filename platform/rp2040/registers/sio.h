// SIO: the single-cycle I/O block, where the processor drives and samples GPIOs directly.
#pragma once

#include "mmio.h"

namespace platform::rp2040::sio {

inline constexpr RegisterAddress SIO_BASE = 0xD0000000;
inline constexpr RegisterAddress GPIO_IN = SIO_BASE + 0x04;
inline constexpr RegisterAddress GPIO_OUT = SIO_BASE + 0x10;
inline constexpr RegisterAddress GPIO_OUT_SET = SIO_BASE + 0x14;
inline constexpr RegisterAddress GPIO_OUT_CLR = SIO_BASE + 0x18;
inline constexpr RegisterAddress GPIO_OE = SIO_BASE + 0x20;
inline constexpr RegisterAddress GPIO_OE_SET = SIO_BASE + 0x24;
inline constexpr RegisterAddress GPIO_OE_CLR = SIO_BASE + 0x28;

}  // namespace platform::rp2040::sio
