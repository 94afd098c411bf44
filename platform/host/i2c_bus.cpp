#include "i2c_bus.h"

#include <array>

#include "backend.h"
#include "board.h"

namespace host {
namespace {

constexpr size_t kAddresses = 128;

struct Bus {
  I2cControllerState controller;
  std::array<I2cBus*, kAddresses> devices{};
};

std::array<Bus, kI2cControllers> buses;

}  // namespace

void attachI2cDevice(uint8_t controller, uint8_t address, I2cBus& device) {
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
namespace {

// The device a started controller reaches at `address`; `status` says why there is none.
I2cBus* deviceAt(uint8_t controller, uint8_t address, I2cStatus& status) {
  host::noteApplicationActivity();  // the board must not sleep through an application's work
  if (controller >= host::buses.size() || !host::buses[controller].controller.started) {
    status = I2cStatus::BusError;
    return nullptr;
  }
  I2cBus* device = address < host::kAddresses ? host::buses[controller].devices[address] : nullptr;
  status = device == nullptr ? I2cStatus::AddressNack : I2cStatus::Ok;
  return device;
}

}  // namespace

void begin(uint8_t controller, uint8_t sdaPin, uint8_t sclPin, uint32_t clockHz) {
  if (controller >= host::buses.size()) platform::panic("i2c: no such controller");
  host::buses[controller].controller = {true, sdaPin, sclPin, clockHz};
}

I2cStatus write(uint8_t controller, uint8_t address, std::span<const uint8_t> bytes) {
  I2cStatus status = I2cStatus::Ok;
  I2cBus* device = deviceAt(controller, address, status);
  return device == nullptr ? status : device->write(address, bytes);
}

I2cStatus writeRead(uint8_t controller, uint8_t address, std::span<const uint8_t> tx,
                    std::span<uint8_t> rx) {
  I2cStatus status = I2cStatus::Ok;
  I2cBus* device = deviceAt(controller, address, status);
  return device == nullptr ? status : device->writeRead(address, tx, rx);
}

}  // namespace platform::i2c
