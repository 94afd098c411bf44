// The watchdog that restarts a wedged node. The application's poll loop feeds it, and so does
// the Bluetooth module's set-up while it waits for the module, up to set-up's own bound; nothing
// else may, or a loop stuck elsewhere would be kept alive.
#pragma once

#include <cstdint>

#include "registers/watchdog.h"

namespace platform::rp2040 {

// Longer than any wait the node makes on purpose between two polls: a console write gives up
// after 1 s without progress (an echo and a record line can each take that), a Bluetooth
// write holds for the bytes at the module's baud (under 3 ms for a record), a measurement
// takes a few milliseconds of bus time.
inline constexpr uint32_t kWatchdogTimeoutMs = 3000;

// The counter decrements twice per tick (erratum RP2040-E1), so it is loaded with twice the
// microseconds wanted.
inline constexpr uint32_t kWatchdogLoad = 2 * kWatchdogTimeoutMs * 1000;
static_assert(kWatchdogLoad <= watchdog::LOAD_LOAD.mask(), "watchdog timeout too long for LOAD");

// Starts the countdown; a restart then resets everything but the oscillators.
void startWatchdog();

// Stops the countdown, for what hands the chip over to code that is not ours (the boot ROM).
void stopWatchdog();

inline void feedWatchdog() {
  writeReg(watchdog::LOAD, kWatchdogLoad);
}

}  // namespace platform::rp2040
