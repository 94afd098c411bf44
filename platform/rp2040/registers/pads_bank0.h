// PADS_BANK0: the electrical settings of the GPIO 0..29 pads.
#pragma once

#include "mmio.h"

namespace platform::rp2040::pads_bank0 {

inline constexpr RegisterAddress PADS_BANK0_BASE = 0x4001C000;

// The pads start one word past the base, so GPIO(0) is 0x4001C004 and GPIO(25) is 0x4001C068.
// Nothing bounds the argument: the caller must keep it within 0..29, or the address lands on
// another register.
constexpr RegisterAddress GPIO(unsigned gpio) {
  return PADS_BANK0_BASE + 4 + 4 * gpio;
}

inline constexpr uint32_t GPIO_SLEWFAST = bit(0);
inline constexpr uint32_t GPIO_SCHMITT = bit(1);
inline constexpr uint32_t GPIO_PDE = bit(2);
inline constexpr uint32_t GPIO_PUE = bit(3);
inline constexpr Field GPIO_DRIVE{4, 2};
inline constexpr uint32_t DRIVE_2MA = 0;
inline constexpr uint32_t DRIVE_4MA = 1;
inline constexpr uint32_t GPIO_IE = bit(6);
inline constexpr uint32_t GPIO_OD = bit(7);

}  // namespace platform::rp2040::pads_bank0
