// PSM: the power-on state machine, which decides what a watchdog restart resets.
#pragma once

#include "mmio.h"

namespace platform::rp2040::psm {

inline constexpr RegisterAddress PSM_BASE = 0x40010000;
inline constexpr RegisterAddress WDSEL = PSM_BASE + 0x08;

inline constexpr uint32_t WDSEL_ROSC = bit(0);
inline constexpr uint32_t WDSEL_XOSC = bit(1);
inline constexpr uint32_t WDSEL_ALL = 0x1FFFF;  // ROSC .. PROC1

}  // namespace platform::rp2040::psm
