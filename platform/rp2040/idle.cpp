#include "idle.h"

#include "chip_watchdog.h"
#include "registers/m0plus.h"
#include "registers/timer.h"

namespace platform::rp2040 {
namespace {

constexpr unsigned kIdleAlarm = 0;
// Well inside the watchdog's timeout, and rare enough to leave the core asleep.
constexpr uint32_t kIdleWakeUs = 500'000;
static_assert(kIdleWakeUs < kWatchdogTimeoutMs * 1000 / 2);

}  // namespace

void startIdleWake() {
  setBits(timer::INTE, bit(kIdleAlarm));
  m0plus::enableIrq(m0plus::Irq::TIMER_IRQ_0);
}

void armIdleWake() {
  if ((readReg(timer::ARMED) & bit(kIdleAlarm)) != 0) return;
  writeReg(timer::alarm(kIdleAlarm), readReg(timer::TIMERAWL) + kIdleWakeUs);
}

}  // namespace platform::rp2040

// The wake-up only ends a WFI; the loop it wakes does the work.
extern "C" void isr_timer_0() {
  using namespace platform::rp2040;
  writeReg(timer::INTR, bit(0));
}
