// Releasing peripherals from reset, the first thing any driver of a block does.
#pragma once

#include <cstdint>

#include "registers/resets.h"

namespace platform::rp2040 {

// Takes the blocks in `mask` out of reset and waits until they are ready.
inline void unresetPeripherals(uint32_t mask) {
  clearBits(resets::RESET, mask);
  while ((readReg(resets::RESET_DONE) & mask) != mask) {
  }
}

// Puts the blocks through a full reset, leaving them in their power-on state.
inline void resetPeripherals(uint32_t mask) {
  setBits(resets::RESET, mask);
  unresetPeripherals(mask);
}

}  // namespace platform::rp2040
