// The idle loop's sleep: the core waits in WFI until an interrupt has work for it.
#pragma once

#include <cstdint>

namespace platform::rp2040 {

// Arms the periodic wake-up that brings an idle loop back round to its poll, which feeds the
// watchdog. Call once the timer runs.
void startIdleWake();
// Arms the periodic wake-up unless it is armed already. Call with interrupts masked: an alarm
// that fired after its ARMED bit was read would otherwise be handled unseen, and the core would
// go to sleep with no wake-up armed.
void armIdleWakeMasked();
// Arms a second alarm for `deadlineUs` (on the count microsecondsSinceBoot() gives), so a sleep
// with a deadline of its own ends there. A deadline already past raises nothing: callers check
// the clock in their sleep's condition.
void armDeadlineWake(uint64_t deadlineUs);
void cancelDeadlineWake();

// Sleeps unless `ready()` already holds. The check and the WFI run with interrupts masked: an
// interrupt arriving between them still ends the WFI, and its handler runs as soon as they are
// unmasked.
template <typename Ready>
void sleepUnless(Ready ready) {
  uint32_t primask;
  __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
  armIdleWakeMasked();
  if (!ready()) __asm volatile("wfi" ::: "memory");
  __asm volatile("msr primask, %0" ::"r"(primask) : "memory");
}

}  // namespace platform::rp2040
