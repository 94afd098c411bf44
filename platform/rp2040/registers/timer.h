// TIMER: the 64-bit microsecond counter and its four alarms.
#pragma once

#include "mmio.h"

namespace platform::rp2040::timer {

inline constexpr RegisterAddress TIMER_BASE = 0x40054000;
// Alarm n matches the low 32 bits of the count; ALARM0..ALARM3 are consecutive words.
inline constexpr RegisterAddress ALARM0 = TIMER_BASE + 0x10;
inline constexpr RegisterAddress ARMED = TIMER_BASE + 0x20;
// Raw halves, read without the latch that TIMELR/TIMEHR use, so any context may read them.
inline constexpr RegisterAddress TIMERAWH = TIMER_BASE + 0x24;
inline constexpr RegisterAddress TIMERAWL = TIMER_BASE + 0x28;
inline constexpr RegisterAddress INTR = TIMER_BASE + 0x34;
inline constexpr RegisterAddress INTE = TIMER_BASE + 0x38;

inline constexpr RegisterAddress alarm(unsigned n) {
  return ALARM0 + 4 * n;
}

}  // namespace platform::rp2040::timer
