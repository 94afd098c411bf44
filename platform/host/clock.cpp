#include <Arduino.h>

#include "board.h"
#include "link.h"

unsigned long millis() {
  return static_cast<unsigned long>(host::nowMicros() / 1000);
}

unsigned long micros() {
  return static_cast<unsigned long>(host::nowMicros());
}

void delay(unsigned long ms) {
  // The chip's background work goes on during a delay, so the link keeps receiving.
  const uint64_t deadline = host::nowMicros() + static_cast<uint64_t>(ms) * 1000;
  for (uint64_t now = host::nowMicros(); now < deadline; now = host::nowMicros()) {
    const uint64_t remainingMs = (deadline - now + 999) / 1000;
    host::link::backgroundWork(static_cast<int>(remainingMs > 100 ? 100 : remainingMs));
  }
}
