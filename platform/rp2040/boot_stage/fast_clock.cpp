#include "fast_clock.h"

#include "board_clocks.h"
#include "peripheral_reset.h"
#include "registers/clocks.h"
#include "registers/pll.h"
#include "registers/resets.h"
#include "registers/xosc.h"

// The image's start-up (clock_tree.cpp) builds the whole tree again from whatever it finds,
// PLL_SYS clocking the core included, so only what hashing needs is set up here.
namespace platform::rp2040::boot_stage {
namespace {

constexpr uint32_t kCrystalStartupDelay = (kCrystalHz / 1000 + 255) / 256;
// A poll is at least four cycles of the ring oscillator (at most 12 MHz): at least 16 ms, far
// beyond the about a millisecond the crystal, a lock or a switch needs, and short enough that a
// broken clock still reaches the image's own start-up soon, which reports it.
constexpr uint32_t kPollLimit = 50'000;

template <typename Done>
bool waitFor(Done done) {
  for (uint32_t polls = 0; polls < kPollLimit; ++polls) {
    if (done()) return true;
  }
  return false;
}

bool selectGlitchless(RegisterAddress ctrl, RegisterAddress selected, Field src, uint32_t source) {
  writeMasked(ctrl, src(source), src.mask());
  return waitFor([selected, source] { return readReg(selected) == bit(source); });
}

}  // namespace

bool runFromSystemPll() {
  writeReg(xosc::STARTUP, xosc::STARTUP_DELAY(kCrystalStartupDelay));
  writeReg(xosc::CTRL, xosc::CTRL_FREQ_RANGE(xosc::CTRL_FREQ_RANGE_1_15MHZ) |
                           xosc::CTRL_ENABLE(xosc::CTRL_ENABLE_ENABLE));
  if (!waitFor([] { return (readReg(xosc::STATUS) & xosc::STATUS_STABLE) != 0; })) return false;
  // A reset that kept CLOCKS (a debugger's) may leave clk_sys on the PLL about to be reset.
  if (!selectGlitchless(clocks::CLK_SYS_CTRL, clocks::CLK_SYS_SELECTED, clocks::CLK_SYS_CTRL_SRC,
                        clocks::CLK_SYS_CTRL_SRC_CLK_REF) ||
      !selectGlitchless(clocks::CLK_REF_CTRL, clocks::CLK_REF_SELECTED, clocks::CLK_REF_CTRL_SRC,
                        clocks::CLK_REF_CTRL_SRC_XOSC_CLKSRC)) {
    return false;
  }
  writeReg(clocks::CLK_REF_DIV, clocks::DIV_INT(1));

  resetPeripherals(resets::PLL_SYS);
  writeReg(pll::PLL_SYS_BASE + pll::CS, pll::CS_REFDIV(kSystemPll.refdiv));
  writeReg(pll::PLL_SYS_BASE + pll::FBDIV_INT, kSystemPll.fbdiv);
  clearBits(pll::PLL_SYS_BASE + pll::PWR, pll::PWR_PD | pll::PWR_VCOPD);
  if (!waitFor([] { return (readReg(pll::PLL_SYS_BASE + pll::CS) & pll::CS_LOCK) != 0; })) {
    return false;
  }
  writeReg(pll::PLL_SYS_BASE + pll::PRIM,
           pll::PRIM_POSTDIV1(kSystemPll.postdiv1) | pll::PRIM_POSTDIV2(kSystemPll.postdiv2));
  clearBits(pll::PLL_SYS_BASE + pll::PWR, pll::PWR_POSTDIVPD);
  // LOCK again before clk_sys goes onto the output: a PWR write counts as a change of the PLL's
  // setting for whoever models it strictly, and on silicon the bit simply stays set.
  if (!waitFor([] { return (readReg(pll::PLL_SYS_BASE + pll::CS) & pll::CS_LOCK) != 0; })) {
    return false;
  }

  writeReg(clocks::CLK_SYS_DIV, clocks::DIV_INT(1));
  writeMasked(clocks::CLK_SYS_CTRL,
              clocks::CLK_SYS_CTRL_AUXSRC(clocks::CLK_SYS_CTRL_AUXSRC_CLKSRC_PLL_SYS),
              clocks::CLK_SYS_CTRL_AUXSRC.mask());
  return selectGlitchless(clocks::CLK_SYS_CTRL, clocks::CLK_SYS_SELECTED, clocks::CLK_SYS_CTRL_SRC,
                          clocks::CLK_SYS_CTRL_SRC_CLKSRC_CLK_SYS_AUX);
}

}  // namespace platform::rp2040::boot_stage
