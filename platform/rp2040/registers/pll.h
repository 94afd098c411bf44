// PLL_SYS and PLL_USB: identical blocks at two addresses.
#pragma once

#include "mmio.h"

namespace platform::rp2040::pll {

inline constexpr RegisterAddress PLL_SYS_BASE = 0x40028000;
inline constexpr RegisterAddress PLL_USB_BASE = 0x4002C000;

// Offsets from a PLL's base.
inline constexpr RegisterAddress CS = 0x00;
inline constexpr RegisterAddress PWR = 0x04;
inline constexpr RegisterAddress FBDIV_INT = 0x08;
inline constexpr RegisterAddress PRIM = 0x0C;

inline constexpr uint32_t CS_LOCK = bit(31);
inline constexpr uint32_t CS_BYPASS = bit(8);
inline constexpr Field CS_REFDIV{0, 6};

// The PWR bits are power-downs: setting one switches that part off, so bringing the PLL up means
// clearing them.
inline constexpr uint32_t PWR_VCOPD = bit(5);
inline constexpr uint32_t PWR_POSTDIVPD = bit(3);
inline constexpr uint32_t PWR_DSMPD = bit(2);
inline constexpr uint32_t PWR_PD = bit(0);

// The two dividers work in series, so the output is the VCO frequency divided by POSTDIV1 times
// POSTDIV2. Dividers of 6 and 2, for example, divide by 12.
inline constexpr Field PRIM_POSTDIV1{16, 3};
inline constexpr Field PRIM_POSTDIV2{12, 3};

}  // namespace platform::rp2040::pll
