// VREG_AND_CHIP_RESET: the core regulator, brown-out detection and what reset the chip last.
#pragma once

#include "mmio.h"

namespace platform::rp2040::vreg_and_chip_reset {

inline constexpr RegisterAddress VREG_AND_CHIP_RESET_BASE = 0x40064000;
inline constexpr RegisterAddress CHIP_RESET = VREG_AND_CHIP_RESET_BASE + 0x08;

// Which chip-level reset came last. A watchdog restart is not one and leaves them as they were.
inline constexpr uint32_t CHIP_RESET_HAD_POR = bit(8);  // power-on reset or brown-out
inline constexpr uint32_t CHIP_RESET_HAD_RUN = bit(16);
inline constexpr uint32_t CHIP_RESET_HAD_PSM_RESTART = bit(20);  // from the debug port

}  // namespace platform::rp2040::vreg_and_chip_reset
