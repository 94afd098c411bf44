// TIMER: the 64-bit microsecond counter.
#pragma once

#include "mmio.h"

namespace platform::rp2040::timer {

inline constexpr RegisterAddress TIMER_BASE = 0x40054000;
// Raw halves, read without the latch that TIMELR/TIMEHR use, so any context may read them.
inline constexpr RegisterAddress TIMERAWH = TIMER_BASE + 0x24;
inline constexpr RegisterAddress TIMERAWL = TIMER_BASE + 0x28;

}  // namespace platform::rp2040::timer
