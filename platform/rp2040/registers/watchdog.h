// WATCHDOG: the tick generator that feeds the timer's microsecond count, the watchdog counter
// and the scratch registers that survive its restart.
#pragma once

#include "mmio.h"

namespace platform::rp2040::watchdog {

inline constexpr RegisterAddress WATCHDOG_BASE = 0x40058000;
inline constexpr RegisterAddress CTRL = WATCHDOG_BASE + 0x00;
inline constexpr RegisterAddress LOAD = WATCHDOG_BASE + 0x04;
inline constexpr RegisterAddress REASON = WATCHDOG_BASE + 0x08;
inline constexpr RegisterAddress SCRATCH0 = WATCHDOG_BASE + 0x0C;
inline constexpr RegisterAddress TICK = WATCHDOG_BASE + 0x2C;

inline constexpr uint32_t CTRL_ENABLE = bit(30);
inline constexpr uint32_t CTRL_TRIGGER = bit(31);
inline constexpr Field LOAD_LOAD{0, 24};
inline constexpr uint32_t REASON_TIMER = bit(0);
inline constexpr uint32_t REASON_FORCE = bit(1);

inline constexpr Field TICK_CYCLES{0, 9};  // clk_ref cycles per tick
inline constexpr uint32_t TICK_ENABLE = bit(9);
inline constexpr uint32_t TICK_RUNNING = bit(10);

inline constexpr RegisterAddress scratch(unsigned n) {
  return SCRATCH0 + 4 * n;
}

}  // namespace platform::rp2040::watchdog
