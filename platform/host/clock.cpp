#include <Arduino.h>

#include "board.h"
#include "event_loop.h"
#include "stop_signals.h"

unsigned long millis() {
  host::noteApplicationActivity();
  return static_cast<unsigned long>(host::nowMicros() / 1000);
}

unsigned long micros() {
  host::noteApplicationActivity();
  return static_cast<unsigned long>(host::nowMicros());
}

void delay(unsigned long ms) {
  host::noteApplicationActivity();
  // The chip's background work goes on during a delay, so the link keeps receiving; the board
  // sleeps in between. A stop ends the wait: the node is going away, and nothing may hold it.
  const uint64_t deadline = host::nowMicros() + static_cast<uint64_t>(ms) * 1000;
  for (uint64_t now = host::nowMicros(); now < deadline && !host::stopRequested();
       now = host::nowMicros()) {
    host::poll(static_cast<int64_t>(deadline - now));
  }
}
