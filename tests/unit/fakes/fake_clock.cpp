/*
 * Runs millis(), micros() and delay() from one counter that moves only through advance(), so
 * delay() returns at once and code that waits is tested without real waiting.
 */
#include "fake_clock.h"

#include <Arduino.h>

namespace fakes::clock {
namespace {
unsigned long nowMs = 0;
unsigned long delayedMs = 0;
}  // namespace

void reset() {
  nowMs = 0;
  delayedMs = 0;
}
unsigned long now() {
  return nowMs;
}
void advance(unsigned long ms) {
  nowMs += ms;
}
unsigned long totalDelayedMs() {
  return delayedMs;
}

}  // namespace fakes::clock

unsigned long millis() {
  return fakes::clock::now();
}
unsigned long micros() {
  return fakes::clock::now() * 1000;
}
void delay(unsigned long ms) {
  fakes::clock::advance(ms);
  fakes::clock::delayedMs += ms;
}
