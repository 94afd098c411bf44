/*
 * Keeps a simulated bus and the settings of its last start for each I2C controller, and joins the
 * two sides that use them: host code attaches devices and sets faults, while the platform calls
 * carry the application's transfers. Devices may be attached before or after the start, but a
 * transfer reaches the wires only once begin() has marked the controller started; until then it
 * answers BusError.
 */
#include "i2c_bus.h"

#include <array>

#include "backend.h"
#include "board.h"

namespace host {
namespace {

struct Bus {
  I2cControllerState controller;
  i2c_emul::SimulatedI2cBus wires;
};

std::array<Bus, kI2cControllers> buses;

}  // namespace

void attachI2cDevice(uint8_t controller, uint8_t address, i2c_emul::I2cTarget& device) {
  if (controller < buses.size()) {
    // The bus has the board's clock before the device joins it. A controller number out of range
    // is ignored here, whereas begin() panics on it.
    buses[controller].wires.setClock(nowMicros);
    buses[controller].wires.attach(address, device);
  }
}

void detachI2cDevices() {
  for (Bus& bus : buses) {
    bus.wires.detachAll();
    // The started flag, pins and clock rate stay, so the application can go on using the bus
    // without calling begin() again.
    bus.wires.faults = {};
  }
}

i2c_emul::SimulatedI2cBus* i2cBusOf(uint8_t controller) {
  return controller < buses.size() ? &buses[controller].wires : nullptr;
}

I2cControllerState i2cControllerState(uint8_t controller) {
  return controller < buses.size() ? buses[controller].controller : I2cControllerState{};
}

}  // namespace host

namespace platform::i2c {
namespace {

// The wires of a started controller; nullptr for one not started.
I2cBus* startedBus(uint8_t controller) {
  host::noteApplicationActivity();  // the board must not sleep through an application's work
  if (controller >= host::buses.size() || !host::buses[controller].controller.started) {
    return nullptr;
  }
  return &host::buses[controller].wires;
}

}  // namespace

void begin(uint8_t controller, uint8_t sdaPin, uint8_t sclPin, uint32_t clockHz) {
  if (controller >= host::buses.size()) platform::panic("i2c: no such controller");
  host::buses[controller].controller = {true, sdaPin, sclPin, clockHz};
}

I2cStatus write(uint8_t controller, uint8_t address, std::span<const uint8_t> bytes) {
  I2cBus* bus = startedBus(controller);
  return bus == nullptr ? I2cStatus::BusError : bus->write(address, bytes);
}

I2cStatus writeRead(uint8_t controller, uint8_t address, std::span<const uint8_t> tx,
                    std::span<uint8_t> rx) {
  I2cBus* bus = startedBus(controller);
  return bus == nullptr ? I2cStatus::BusError : bus->writeRead(address, tx, rx);
}

}  // namespace platform::i2c
