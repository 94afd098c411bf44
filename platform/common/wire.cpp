#include <Wire.h>

#include <cstdio>

#include "backend.h"

TwoWire Wire(0);
TwoWire Wire1(1);

namespace {

using platform::i2c::Line;

[[noreturn]] void refusePin(uint8_t controller, uint8_t pin, Line line) {
  const char* lineName = line == Line::Sda ? "SDA" : "SCL";
  char usable[96] = {};
  int used = 0;
  for (uint8_t p = 0; p < platform::gpioCount(); ++p) {
    if (!platform::i2c::pinRoutable(controller, p, line)) continue;
    used += std::snprintf(usable + used, sizeof usable - static_cast<size_t>(used), "%sGP%u",
                          used == 0 ? "" : ", ", p);
  }
  char message[160];
  std::snprintf(message, sizeof message, "i2c%u: GP%u cannot be %s (usable: %s)", controller, pin,
                lineName, usable);
  platform::panic(message);
}

}  // namespace

bool TwoWire::setSDA(uint8_t pin) {
  if (!platform::i2c::pinRoutable(controller_, pin, Line::Sda)) {
    refusePin(controller_, pin, Line::Sda);
  }
  sda_ = pin;
  return true;
}

bool TwoWire::setSCL(uint8_t pin) {
  if (!platform::i2c::pinRoutable(controller_, pin, Line::Scl)) {
    refusePin(controller_, pin, Line::Scl);
  }
  scl_ = pin;
  return true;
}

void TwoWire::begin() {
  if (sda_ == kNoPin || scl_ == kNoPin) {
    char message[64];
    std::snprintf(message, sizeof message, "i2c%u: begin() before setSDA() and setSCL()",
                  controller_);
    platform::panic(message);
  }
  platform::i2c::begin(controller_, sda_, scl_, kDefaultClockHz);
  started_ = true;
}

I2cStatus TwoWire::write(uint8_t address, std::span<const uint8_t> bytes) {
  if (!started_) return I2cStatus::BusError;
  return platform::i2c::write(controller_, address, bytes);
}

I2cStatus TwoWire::writeRead(uint8_t address, std::span<const uint8_t> tx, std::span<uint8_t> rx) {
  if (!started_) return I2cStatus::BusError;
  return platform::i2c::writeRead(controller_, address, tx, rx);
}

// The status is discarded because endTransmission(false) has already answered Ok for these bytes.
void TwoWire::sendHeldWrite() {
  if (!holdingWrite_) return;
  holdingWrite_ = false;
  (void)write(address_, std::span<const uint8_t>(txBuffer_, txLength_));
}

void TwoWire::beginTransmission(uint8_t address) {
  // Must come first: the held write still needs the address_, txBuffer_ and txLength_ that the new
  // transmission overwrites.
  sendHeldWrite();
  address_ = address;
  transmitting_ = true;
  overflowed_ = false;
  txLength_ = 0;
}

size_t TwoWire::write(uint8_t byte) {
  if (!transmitting_) return 0;
  if (txLength_ == kBufferSize) {
    // Remembered until endTransmission(), which then answers TooLong and sends nothing rather than
    // a shortened message.
    overflowed_ = true;
    return 0;
  }
  txBuffer_[txLength_++] = byte;
  return 1;
}

size_t TwoWire::write(const uint8_t* data, size_t length) {
  size_t written = 0;
  while (written < length && write(data[written]) == 1) ++written;
  return written;
}

uint8_t TwoWire::endTransmission(bool sendStop) {
  if (!transmitting_) return static_cast<uint8_t>(I2cStatus::BusError);
  transmitting_ = false;
  if (overflowed_) return static_cast<uint8_t>(I2cStatus::TooLong);
  if (!started_) return static_cast<uint8_t>(I2cStatus::BusError);
  // Each backend transfer ends in STOP, so a write without one can only be the first half of a
  // writeRead(). One register byte, endTransmission(false) and requestFrom() of 8 bytes become a
  // single transfer with 1 byte out and 8 in.
  if (!sendStop) {
    holdingWrite_ = true;
    return static_cast<uint8_t>(I2cStatus::Ok);
  }
  return static_cast<uint8_t>(write(address_, std::span<const uint8_t>(txBuffer_, txLength_)));
}

uint8_t TwoWire::requestFrom(uint8_t address, size_t quantity, bool /*sendStop*/) {
  rxIndex_ = 0;
  rxLength_ = 0;
  // A held write for another device, or with nothing to read after it, cannot be combined, so it
  // goes out alone.
  if (holdingWrite_ && (address != address_ || quantity == 0)) sendHeldWrite();
  const bool combined = holdingWrite_;
  holdingWrite_ = false;
  if (!started_ || quantity == 0) return 0;
  if (quantity > kBufferSize) quantity = kBufferSize;
  const std::span<const uint8_t> tx(txBuffer_, combined ? txLength_ : 0);
  if (writeRead(address, tx, std::span<uint8_t>(rxBuffer_, quantity)) == I2cStatus::Ok) {
    // Set only on success: after a failed read available() is 0 and read() gives -1, never stale
    // bytes.
    rxLength_ = quantity;
  }
  return static_cast<uint8_t>(rxLength_);
}

int TwoWire::available() const {
  return static_cast<int>(rxLength_ - rxIndex_);
}

int TwoWire::read() {
  if (rxIndex_ == rxLength_) return -1;
  return rxBuffer_[rxIndex_++];
}
