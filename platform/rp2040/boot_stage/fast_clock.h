// The boot stage's clock: clk_sys from PLL_SYS, so hashing a slot takes milliseconds rather
// than the ring oscillator's tenths of a second.
#pragma once

namespace platform::rp2040::boot_stage {

// Runs clk_ref from the crystal and clk_sys from PLL_SYS at the image's frequency. False, with
// clk_sys left on clk_ref, if the crystal or the PLL does not come up in time: the boot stage
// then goes on slowly, and the image's own start-up reports the broken clock.
bool runFromSystemPll();

}  // namespace platform::rp2040::boot_stage
