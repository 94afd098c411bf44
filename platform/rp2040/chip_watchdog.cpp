#include "chip_watchdog.h"

#include "registers/psm.h"

namespace platform::rp2040 {

void startWatchdog() {
  // The oscillators keep running across the restart so the crystal need not start again.
  writeReg(psm::WDSEL, psm::WDSEL_ALL & ~(psm::WDSEL_ROSC | psm::WDSEL_XOSC));
  feedWatchdog();
  setBits(watchdog::CTRL, watchdog::CTRL_ENABLE);
}

void stopWatchdog() {
  clearBits(watchdog::CTRL, watchdog::CTRL_ENABLE);
}

}  // namespace platform::rp2040
