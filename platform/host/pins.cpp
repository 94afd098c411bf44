#include "pins.h"

#include <Arduino.h>
#include <i2c_pins.h>

#include <array>
#include <cstdio>
#include <string>

#include "backend.h"
#include "board.h"

namespace {

struct Pin {
  PinMode mode = INPUT;
  PinStatus level = LOW;  // the output latch
};

std::array<Pin, chips::rp2040::kGpioCount> pins;

Pin& pinOrPanic(pin_size_t pin) {
  // The size is a count, so with 30 pins GP29 passes and GP30 panics.
  if (pin >= pins.size()) {
    char message[64];
    std::snprintf(message, sizeof message, "gpio: GP%u does not exist (GP0 to GP%u)", pin,
                  static_cast<unsigned>(pins.size() - 1));
    platform::panic(message);
  }
  return pins[pin];
}

const char* modeName(PinMode mode) {
  switch (mode) {
    case INPUT:
      return "INPUT";
    case OUTPUT:
      return "OUTPUT";
    case INPUT_PULLUP:
      return "INPUT_PULLUP";
  }
  return "INPUT";
}

void tracePin(pin_size_t pin, const char* what) {
  if (!host::tracing()) return;
  host::trace("gpio GP" + std::to_string(pin) + " " + what);
}

}  // namespace

namespace host {
void resetPins() {
  pins.fill(Pin{});
}
}  // namespace host

// The virtual board is a Pico W: its chip's facts are the RP2040's.
uint8_t platform::gpioCount() {
  return chips::rp2040::kGpioCount;
}

bool platform::i2c::pinRoutable(uint8_t controller, uint8_t pin, Line line) {
  using chips::rp2040::I2cLine;
  return chips::rp2040::i2cPinRoutable(controller, pin,
                                       line == Line::Sda ? I2cLine::Sda : I2cLine::Scl);
}

void pinMode(pin_size_t pin, PinMode mode) {
  host::noteApplicationActivity();
  Pin& p = pinOrPanic(pin);
  if (mode != INPUT && mode != OUTPUT && mode != INPUT_PULLUP) mode = INPUT;
  p.mode = mode;
  // Becoming an output clears the latch: a HIGH written before pinMode is lost and has to be
  // written again.
  if (mode == OUTPUT) p.level = LOW;
  tracePin(pin, modeName(mode));
}

void digitalWrite(pin_size_t pin, PinStatus level) {
  host::noteApplicationActivity();
  Pin& p = pinOrPanic(pin);
  // Anything but LOW is stored as HIGH, so the latch holds just these two values.
  p.level = level == LOW ? LOW : HIGH;
  tracePin(pin, p.level == HIGH ? "HIGH" : "LOW");
}

PinStatus digitalRead(pin_size_t pin) {
  host::noteApplicationActivity();
  const Pin& p = pinOrPanic(pin);
  switch (p.mode) {
    case OUTPUT:
      return p.level;
    case INPUT_PULLUP:
      return HIGH;
    case INPUT:
      break;
  }
  // Nothing drives an input on this board, and the pad's pull-down holds it low.
  return LOW;
}
