#include "clock_tree.h"

#include "backend.h"
#include "board_clocks.h"
#include "peripheral_reset.h"
#include "registers/clocks.h"
#include "registers/pll.h"
#include "registers/resets.h"
#include "registers/watchdog.h"
#include "registers/xosc.h"

namespace platform::rp2040 {
namespace {

// About 1 ms of crystal start-up, in the 256-cycle units of XOSC STARTUP.
constexpr uint32_t kCrystalStartupDelay = (kCrystalHz / 1000 + 255) / 256;

// Polls before a start-up wait counts as failed. No timer runs yet, so the bound is a count: a
// poll is at least four cycles, so this is over 30 ms at 133 MHz and about a second on the
// ring oscillator, against about a millisecond the crystal, a PLL lock or a mux switch needs.
constexpr uint32_t kStartupPollLimit = 1'000'000;

// Polls `done` until it holds; a clock that never comes up halts the board with `failure`
// rather than running on a clock that is not there.
template <typename Done>
void waitOrHalt(Done done, const char* failure) {
  for (uint32_t polls = 0; !done(); ++polls) {
    if (polls >= kStartupPollLimit) panic(failure);
  }
}

void startCrystal() {
  writeReg(xosc::STARTUP, xosc::STARTUP_DELAY(kCrystalStartupDelay));
  writeReg(xosc::CTRL, xosc::CTRL_FREQ_RANGE(xosc::CTRL_FREQ_RANGE_1_15MHZ) |
                           xosc::CTRL_ENABLE(xosc::CTRL_ENABLE_ENABLE));
  waitOrHalt([] { return (readReg(xosc::STATUS) & xosc::STATUS_STABLE) != 0; },
             "crystal oscillator never became stable");
}

void startPll(RegisterAddress base, uint32_t resetBit, const PllSetting& setting,
              const char* failure) {
  resetPeripherals(resetBit);
  writeReg(base + pll::CS, pll::CS_REFDIV(setting.refdiv));
  writeReg(base + pll::FBDIV_INT, setting.fbdiv);
  clearBits(base + pll::PWR, pll::PWR_PD | pll::PWR_VCOPD);
  waitOrHalt([base] { return (readReg(base + pll::CS) & pll::CS_LOCK) != 0; }, failure);
  writeReg(base + pll::PRIM,
           pll::PRIM_POSTDIV1(setting.postdiv1) | pll::PRIM_POSTDIV2(setting.postdiv2));
  clearBits(base + pll::PWR, pll::PWR_POSTDIVPD);
}

// clk_ref and clk_sys have glitchless source muxes: switch, then wait for the one-hot
// SELECTED bit of the new source.
void selectGlitchless(RegisterAddress ctrl, RegisterAddress selected, Field src, uint32_t source) {
  writeMasked(ctrl, src(source), src.mask());
  waitOrHalt([selected, source] { return readReg(selected) == bit(source); },
             "clock mux never selected its new source");
}

// The other generators' aux muxes are not glitchless: stop the clock while switching.
void selectAuxStopped(RegisterAddress ctrl, Field auxsrc, uint32_t source) {
  clearBits(ctrl, clocks::CTRL_ENABLE);
  // The enable takes a few cycles of the old source to propagate; 64 cycles of clk_sys cover
  // three of the slowest (12 MHz) source.
  for (int i = 0; i < 16; ++i) __asm volatile("nop");
  writeMasked(ctrl, auxsrc(source), auxsrc.mask());
  setBits(ctrl, clocks::CTRL_ENABLE);
}

}  // namespace

void startClocks() {
  writeReg(clocks::CLK_SYS_RESUS_CTRL, 0);
  startCrystal();

  // Run everything from the crystal while the PLLs (which may be clocking us after a soft
  // reboot) are reset and relocked.
  selectGlitchless(clocks::CLK_SYS_CTRL, clocks::CLK_SYS_SELECTED, clocks::CLK_SYS_CTRL_SRC,
                   clocks::CLK_SYS_CTRL_SRC_CLK_REF);
  selectGlitchless(clocks::CLK_REF_CTRL, clocks::CLK_REF_SELECTED, clocks::CLK_REF_CTRL_SRC,
                   clocks::CLK_REF_CTRL_SRC_XOSC_CLKSRC);
  writeReg(clocks::CLK_REF_DIV, clocks::DIV_INT(1));

  startPll(pll::PLL_SYS_BASE, resets::PLL_SYS, kSystemPll, "PLL_SYS never locked");
  startPll(pll::PLL_USB_BASE, resets::PLL_USB, kUsbPll, "PLL_USB never locked");

  writeReg(clocks::CLK_SYS_DIV, clocks::DIV_INT(1));
  writeMasked(clocks::CLK_SYS_CTRL,
              clocks::CLK_SYS_CTRL_AUXSRC(clocks::CLK_SYS_CTRL_AUXSRC_CLKSRC_PLL_SYS),
              clocks::CLK_SYS_CTRL_AUXSRC.mask());
  selectGlitchless(clocks::CLK_SYS_CTRL, clocks::CLK_SYS_SELECTED, clocks::CLK_SYS_CTRL_SRC,
                   clocks::CLK_SYS_CTRL_SRC_CLKSRC_CLK_SYS_AUX);

  selectAuxStopped(clocks::CLK_USB_CTRL, clocks::CLK_USB_CTRL_AUXSRC,
                   clocks::CLK_USB_CTRL_AUXSRC_CLKSRC_PLL_USB);
  writeReg(clocks::CLK_USB_DIV, clocks::DIV_INT(1));
  selectAuxStopped(clocks::CLK_PERI_CTRL, clocks::CLK_PERI_CTRL_AUXSRC,
                   clocks::CLK_PERI_CTRL_AUXSRC_CLK_SYS);

  writeReg(watchdog::TICK,
           watchdog::TICK_ENABLE | watchdog::TICK_CYCLES(kRefClockHz / kTimerTickHz));
}

}  // namespace platform::rp2040
