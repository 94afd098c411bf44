#include "fake_i2c_backend.h"

#include <cstdlib>

#include "backend.h"

namespace fakes::i2c {
namespace {

I2cBus* connected = nullptr;

}  // namespace

void connect(I2cBus* devices) {
  connected = devices;
}

}  // namespace fakes::i2c

namespace platform {

[[noreturn]] void panic(const char* /*message*/) {
  std::abort();
}

// A board that routes every line to every pin: the tests here are about the bus.
uint8_t gpioCount() {
  return 30;
}

namespace i2c {

bool pinRoutable(uint8_t /*controller*/, uint8_t /*pin*/, Line /*line*/) {
  return true;
}

void begin(uint8_t /*controller*/, uint8_t /*sdaPin*/, uint8_t /*sclPin*/, uint32_t /*clockHz*/) {}

I2cStatus write(uint8_t /*controller*/, uint8_t address, std::span<const uint8_t> bytes) {
  // Without devices a transfer ends as an unacknowledged address, not as a crash.
  if (fakes::i2c::connected == nullptr) return I2cStatus::AddressNack;
  return fakes::i2c::connected->write(address, bytes);
}

I2cStatus writeRead(uint8_t /*controller*/, uint8_t address, std::span<const uint8_t> tx,
                    std::span<uint8_t> rx) {
  if (fakes::i2c::connected == nullptr) return I2cStatus::AddressNack;
  return fakes::i2c::connected->writeRead(address, tx, rx);
}

}  // namespace i2c
}  // namespace platform
