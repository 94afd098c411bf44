// XOSC: the crystal oscillator (12 MHz on the Pico W).
#pragma once

#include "mmio.h"

namespace platform::rp2040::xosc {

inline constexpr RegisterAddress XOSC_BASE = 0x40024000;
inline constexpr RegisterAddress CTRL = XOSC_BASE + 0x00;
inline constexpr RegisterAddress STATUS = XOSC_BASE + 0x04;
inline constexpr RegisterAddress STARTUP = XOSC_BASE + 0x0C;

inline constexpr Field CTRL_FREQ_RANGE{0, 12};
inline constexpr uint32_t CTRL_FREQ_RANGE_1_15MHZ = 0xAA0;
inline constexpr Field CTRL_ENABLE{12, 12};
inline constexpr uint32_t CTRL_ENABLE_ENABLE = 0xFAB;

inline constexpr uint32_t STATUS_STABLE = bit(31);

inline constexpr Field STARTUP_DELAY{0, 14};  // in units of 256 crystal cycles

}  // namespace platform::rp2040::xosc
