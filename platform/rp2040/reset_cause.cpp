#include "reset_cause.h"

#include "registers/vreg_and_chip_reset.h"
#include "registers/watchdog.h"

namespace platform::rp2040 {

bool poweredUpJustNow() {
  // CHIP_RESET keeps telling of the power-on across watchdog restarts, which REASON tells of;
  // a chip-level reset clears REASON.
  const uint32_t chipReset = readReg(vreg_and_chip_reset::CHIP_RESET);
  const uint32_t watchdogReason =
      readReg(watchdog::REASON) & (watchdog::REASON_TIMER | watchdog::REASON_FORCE);
  return (chipReset & vreg_and_chip_reset::CHIP_RESET_HAD_POR) != 0 && watchdogReason == 0;
}

}  // namespace platform::rp2040
