// The idle loop's sleep: the core waits in WFI until an interrupt has work for it.
#pragma once

#include <cstdint>

namespace platform::rp2040 {

// Arms the periodic wake-up that brings an idle loop back round to its poll, which feeds the
// watchdog. Call once the timer runs.
void startIdleWake();
void armIdleWake();

// Sleeps unless `ready()` already holds. The check and the WFI run with interrupts masked: an
// interrupt arriving between them still ends the WFI, and its handler runs as soon as they are
// unmasked.
template <typename Ready>
void sleepUnless(Ready ready) {
  armIdleWake();
  uint32_t primask;
  __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
  if (!ready()) __asm volatile("wfi" ::: "memory");
  __asm volatile("msr primask, %0" ::"r"(primask) : "memory");
}

}  // namespace platform::rp2040
