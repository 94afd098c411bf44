#include "i2c_bus.h"

#include <array>

#include "backend.h"
#include "board.h"

namespace host {
namespace {

constexpr size_t kAddresses = 128;

struct Bus {
  I2cControllerState controller;
  std::array<I2cDevice*, kAddresses> devices{};
};

std::array<Bus, kI2cControllers> buses;

I2cDevice* deviceAt(uint8_t controller, uint8_t address) {
  if (controller >= buses.size() || address >= kAddresses) return nullptr;
  if (!buses[controller].controller.started) return nullptr;
  return buses[controller].devices[address];
}

// endTransmission() codes.
constexpr uint8_t kSent = 0;
constexpr uint8_t kAddressNack = 2;
constexpr uint8_t kOtherError = 4;

}  // namespace

void attachI2cDevice(uint8_t controller, uint8_t address, I2cDevice& device) {
  if (controller < buses.size() && address < kAddresses) {
    buses[controller].devices[address] = &device;
  }
}

void detachI2cDevices() {
  for (Bus& bus : buses) bus.devices.fill(nullptr);
}

I2cControllerState i2cControllerState(uint8_t controller) {
  return controller < buses.size() ? buses[controller].controller : I2cControllerState{};
}

}  // namespace host

namespace platform::i2c {

void begin(uint8_t controller, uint8_t sdaPin, uint8_t sclPin, uint32_t clockHz) {
  if (controller >= host::buses.size()) platform::panic("i2c: no such controller");
  host::buses[controller].controller = {true, sdaPin, sclPin, clockHz};
}

uint8_t write(uint8_t controller, uint8_t address, const uint8_t* data, size_t length,
              bool /*sendStop*/) {
  if (controller >= host::buses.size() || !host::buses[controller].controller.started) {
    return host::kOtherError;
  }
  host::I2cDevice* device = host::deviceAt(controller, address);
  if (device == nullptr) return host::kAddressNack;
  device->onWrite(data, length, host::nowMicros());
  return host::kSent;
}

size_t read(uint8_t controller, uint8_t address, uint8_t* buffer, size_t length,
            bool /*sendStop*/) {
  host::I2cDevice* device = host::deviceAt(controller, address);
  if (device == nullptr || length == 0) return 0;
  device->onRead(buffer, length, host::nowMicros());
  return length;
}

}  // namespace platform::i2c
