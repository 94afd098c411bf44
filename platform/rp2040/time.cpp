// millis, micros and delay from the timer's 64-bit microsecond count.
#include <Arduino.h>

#include "registers/timer.h"
#include "time_base.h"

namespace platform::rp2040 {

uint64_t microsecondsSinceBoot() {
  // The raw halves are not latched together: re-read until the high half holds still.
  uint32_t high = readReg(timer::TIMERAWH);
  for (;;) {
    const uint32_t low = readReg(timer::TIMERAWL);
    const uint32_t highAgain = readReg(timer::TIMERAWH);
    if (highAgain == high) return (static_cast<uint64_t>(high) << 32) | low;
    high = highAgain;
  }
}

}  // namespace platform::rp2040

unsigned long micros() {
  return platform::rp2040::readReg(platform::rp2040::timer::TIMERAWL);
}

unsigned long millis() {
  return static_cast<unsigned long>(platform::rp2040::microsecondsSinceBoot() / 1000U);
}

void delay(unsigned long ms) {
  const uint64_t start = platform::rp2040::microsecondsSinceBoot();
  const uint64_t wait = static_cast<uint64_t>(ms) * 1000U;
  while (platform::rp2040::microsecondsSinceBoot() - start < wait) {
  }
}
