// WATCHDOG: only its tick generator is used here; it feeds the timer's microsecond count.
#pragma once

#include "mmio.h"

namespace platform::rp2040::watchdog {

inline constexpr RegisterAddress WATCHDOG_BASE = 0x40058000;
inline constexpr RegisterAddress TICK = WATCHDOG_BASE + 0x2C;

inline constexpr Field TICK_CYCLES{0, 9};  // clk_ref cycles per tick
inline constexpr uint32_t TICK_ENABLE = bit(9);
inline constexpr uint32_t TICK_RUNNING = bit(10);

}  // namespace platform::rp2040::watchdog
