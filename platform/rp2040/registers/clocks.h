// CLOCKS: the clock generators. Each has CTRL, DIV and SELECTED at 12-byte steps.
#pragma once

#include "mmio.h"

namespace platform::rp2040::clocks {

inline constexpr RegisterAddress CLOCKS_BASE = 0x40008000;

inline constexpr RegisterAddress CLK_REF_CTRL = CLOCKS_BASE + 0x30;
inline constexpr RegisterAddress CLK_REF_DIV = CLOCKS_BASE + 0x34;
// One-hot, unlike the SRC field: source 2 shows as bit 2, so 0x4. After changing SRC, poll for
// that bit before stopping the old source.
inline constexpr RegisterAddress CLK_REF_SELECTED = CLOCKS_BASE + 0x38;
inline constexpr RegisterAddress CLK_SYS_CTRL = CLOCKS_BASE + 0x3C;
inline constexpr RegisterAddress CLK_SYS_DIV = CLOCKS_BASE + 0x40;
inline constexpr RegisterAddress CLK_SYS_SELECTED = CLOCKS_BASE + 0x44;
// This generator has no divider, so the word at 0x4C is skipped.
inline constexpr RegisterAddress CLK_PERI_CTRL = CLOCKS_BASE + 0x48;
inline constexpr RegisterAddress CLK_USB_CTRL = CLOCKS_BASE + 0x54;
inline constexpr RegisterAddress CLK_USB_DIV = CLOCKS_BASE + 0x58;
// Resuscitation: when enabled, clk_sys falls back to clk_ref if its own source stops.
inline constexpr RegisterAddress CLK_SYS_RESUS_CTRL = CLOCKS_BASE + 0x78;

// CLK_REF_CTRL
inline constexpr Field CLK_REF_CTRL_SRC{0, 2};
inline constexpr uint32_t CLK_REF_CTRL_SRC_ROSC_CLKSRC_PH = 0;
inline constexpr uint32_t CLK_REF_CTRL_SRC_XOSC_CLKSRC = 2;

// CLK_SYS_CTRL
inline constexpr Field CLK_SYS_CTRL_SRC{0, 1};
// The SRC switch is glitch-free but the AUXSRC one is not. Move clk_sys to this source and wait
// for SELECTED before changing AUXSRC or the PLL behind it, then switch back.
inline constexpr uint32_t CLK_SYS_CTRL_SRC_CLK_REF = 0;
inline constexpr uint32_t CLK_SYS_CTRL_SRC_CLKSRC_CLK_SYS_AUX = 1;
inline constexpr Field CLK_SYS_CTRL_AUXSRC{5, 3};
inline constexpr uint32_t CLK_SYS_CTRL_AUXSRC_CLKSRC_PLL_SYS = 0;

// CLK_PERI_CTRL and CLK_USB_CTRL
inline constexpr uint32_t CTRL_ENABLE = bit(11);
// With no glitch-free switch in front of it, change this source only while CTRL_ENABLE is clear.
inline constexpr Field CLK_PERI_CTRL_AUXSRC{5, 3};
inline constexpr uint32_t CLK_PERI_CTRL_AUXSRC_CLK_SYS = 0;
inline constexpr Field CLK_USB_CTRL_AUXSRC{5, 3};
inline constexpr uint32_t CLK_USB_CTRL_AUXSRC_CLKSRC_PLL_USB = 0;

// DIV registers: integer part from bit 8 (CLK_REF and CLK_USB have only 2 integer bits).
inline constexpr Field DIV_INT{8, 24};

// CLK_SYS_RESUS_CTRL
inline constexpr uint32_t CLK_SYS_RESUS_CTRL_ENABLE = bit(8);

}  // namespace platform::rp2040::clocks
