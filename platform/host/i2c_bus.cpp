#include "i2c_bus.h"

#include <array>

#include "backend.h"
#include "board.h"

namespace host {
namespace {

struct Bus {
  I2cControllerState controller;
  I2cBus* wires = nullptr;
};

std::array<Bus, kI2cControllers> buses;

}  // namespace

void attachI2cWires(uint8_t controller, I2cBus* wires) {
  if (controller < buses.size()) buses[controller].wires = wires;
}

I2cControllerState i2cControllerState(uint8_t controller) {
  return controller < buses.size() ? buses[controller].controller : I2cControllerState{};
}

}  // namespace host

namespace platform::i2c {
namespace {

// A started controller's wires; nullptr for one not started.
host::Bus* startedBus(uint8_t controller) {
  host::noteApplicationActivity();  // the board must not sleep through an application's work
  if (controller >= host::buses.size() || !host::buses[controller].controller.started) {
    return nullptr;
  }
  return &host::buses[controller];
}

}  // namespace

void begin(uint8_t controller, uint8_t sdaPin, uint8_t sclPin, uint32_t clockHz) {
  if (controller >= host::buses.size()) platform::panic("i2c: no such controller");
  host::buses[controller].controller = {true, sdaPin, sclPin, clockHz};
}

I2cStatus write(uint8_t controller, uint8_t address, std::span<const uint8_t> bytes) {
  host::Bus* bus = startedBus(controller);
  if (bus == nullptr) return I2cStatus::BusError;
  return bus->wires == nullptr ? I2cStatus::AddressNack : bus->wires->write(address, bytes);
}

I2cStatus writeRead(uint8_t controller, uint8_t address, std::span<const uint8_t> tx,
                    std::span<uint8_t> rx) {
  host::Bus* bus = startedBus(controller);
  if (bus == nullptr) return I2cStatus::BusError;
  return bus->wires == nullptr ? I2cStatus::AddressNack : bus->wires->writeRead(address, tx, rx);
}

}  // namespace platform::i2c
