// Which slot the boot stage starts, read from the flash through execute-in-place, and the trial
// mark a fresh image gets before its first start.
#pragma once

#include <cstdint>

namespace platform::rp2040::boot_stage {

struct Choice {
  bool found = false;
  uintptr_t vectorTable = 0;  // the chosen image's, in the XIP window
};

// Chooses among the slots as docs/firmware-update.md says; programs the chosen slot's trial
// page first if it has not been tried. Nothing found: no slot is whole.
Choice chooseAndMarkSlot();

}  // namespace platform::rp2040::boot_stage
