// An I2C bus as a device driver sees it: whole transfers to a 7-bit address, each ending in
// STOP, with one status for how it went. A driver that takes this works on any controller and
// on a simulated chip alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The values are those of TwoWire::endTransmission(), so the Arduino API passes them through.
enum class I2cStatus : uint8_t {
  Ok = 0,
  TooLong = 1,      // more bytes than the master can take in one transfer
  AddressNack = 2,  // nobody answered at the address
  DataNack = 3,     // the device refused a byte written to it
  BusError = 4,     // the bus was not started, or the controller could not be made ready
  Timeout = 5,      // the transfer did not finish in time (a device holding a line low)
};

class I2cBus {
 public:
  // START, address+W, `bytes`, STOP. No bytes at all only asks whether anyone answers.
  virtual I2cStatus write(uint8_t address, std::span<const uint8_t> bytes) = 0;
  // START, address+W, `tx`, repeated START, address+R, all of `rx`, STOP, as one transfer: the
  // bus is not let go in between, so nothing can come between the register pointer and the
  // read. An empty `tx` makes it a plain read. Anything but Ok leaves `rx` unspecified.
  virtual I2cStatus writeRead(uint8_t address, std::span<const uint8_t> tx,
                              std::span<uint8_t> rx) = 0;

 protected:
  ~I2cBus() = default;
};
