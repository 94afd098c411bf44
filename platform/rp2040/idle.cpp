#include "idle.h"

#include "chip_watchdog.h"
#include "registers/m0plus.h"
#include "registers/timer.h"

namespace platform::rp2040 {
namespace {

constexpr unsigned kIdleAlarm = 0;
// Alarm 1 is the console's reboot delay.
constexpr unsigned kDeadlineAlarm = 2;
// Well inside the watchdog's timeout, and rare enough to leave the core asleep.
constexpr uint32_t kIdleWakeUs = 500'000;
static_assert(kIdleWakeUs < kWatchdogTimeoutMs * 1000 / 2);

}  // namespace

void startIdleWake() {
  setBits(timer::INTE, bit(kIdleAlarm) | bit(kDeadlineAlarm));
  m0plus::enableIrq(m0plus::Irq::TIMER_IRQ_0);
  m0plus::enableIrq(m0plus::Irq::TIMER_IRQ_2);
}

void armIdleWakeMasked() {
  if ((readReg(timer::ARMED) & bit(kIdleAlarm)) != 0) return;
  writeReg(timer::alarm(kIdleAlarm), readReg(timer::TIMERAWL) + kIdleWakeUs);
}

void armDeadlineWake(uint64_t deadlineUs) {
  // The alarm matches the low 32 bits of the count, which is all a deadline a few seconds
  // ahead needs.
  writeReg(timer::alarm(kDeadlineAlarm), static_cast<uint32_t>(deadlineUs));
}

void cancelDeadlineWake() {
  writeReg(timer::ARMED, bit(kDeadlineAlarm));
  writeReg(timer::INTR, bit(kDeadlineAlarm));
}

}  // namespace platform::rp2040

// The wake-ups only end a WFI; the loop they wake does the work.
extern "C" void isr_timer_0() {
  using namespace platform::rp2040;
  writeReg(timer::INTR, bit(0));
}

extern "C" void isr_timer_2() {
  using namespace platform::rp2040;
  writeReg(timer::INTR, bit(2));
}
