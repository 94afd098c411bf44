// Digital pins through SIO.
#include <Arduino.h>
#include <i2c_pins.h>

#include <cstdio>

#include "backend.h"
#include "pin_mux.h"
#include "registers/sio.h"

namespace {

using namespace platform::rp2040;
using namespace chips::rp2040;

// The message can live on the stack because panic() never returns, so the pointer it publishes
// stays valid.
[[noreturn]] void refuseMissingPin(const char* operation, pin_size_t pin) {
  char message[64];
  std::snprintf(message, sizeof message, "%s: GP%u does not exist (GP0 to GP29)", operation, pin);
  platform::panic(message);
}

// The range check comes before the shift, since bit() of 32 or more is undefined. GP5 gives 0x20.
uint32_t pinMask(const char* operation, pin_size_t pin) {
  if (pin >= kGpioCount) refuseMissingPin(operation, pin);
  return bit(pin);
}

}  // namespace

uint8_t platform::gpioCount() {
  return kGpioCount;
}

bool platform::i2c::pinRoutable(uint8_t controller, uint8_t pin, Line line) {
  return i2cPinRoutable(controller, pin, line == Line::Sda ? I2cLine::Sda : I2cLine::Scl);
}

void pinMode(pin_size_t pin, PinMode mode) {
  const uint32_t mask = pinMask("pinMode", pin);
  switch (mode) {
    case OUTPUT:
      // Low before the driver is enabled and the pin handed to SIO, so it never glitches high.
      writeReg(sio::GPIO_OUT_CLR, mask);
      writeReg(sio::GPIO_OE_SET, mask);
      configurePad(pin, kPadBase);
      break;
    case INPUT:
      writeReg(sio::GPIO_OE_CLR, mask);
      configurePad(pin, kPadBase);
      break;
    case INPUT_PULLUP:
      writeReg(sio::GPIO_OE_CLR, mask);
      configurePad(pin, kPadBase | pads_bank0::GPIO_PUE);
      break;
  }
  // Selected last, so SIO already holds the right direction before it takes the pin over from
  // another peripheral.
  selectFunction(pin, io_bank0::FUNCSEL_SIO);
}

void digitalWrite(pin_size_t pin, PinStatus level) {
  const uint32_t mask = pinMask("digitalWrite", pin);
  // The set and clear registers touch only the bits written as 1, so an interrupt handler changing
  // other pins is not undone.
  writeReg(level == LOW ? sio::GPIO_OUT_CLR : sio::GPIO_OUT_SET, mask);
}

PinStatus digitalRead(pin_size_t pin) {
  const uint32_t mask = pinMask("digitalRead", pin);
  // Samples the pin itself, not the output latch, so an output held low from outside reads LOW.
  return (readReg(sio::GPIO_IN) & mask) != 0 ? HIGH : LOW;
}
