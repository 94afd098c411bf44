// The virtual I2C buses, one simulated bus per controller (simulated_i2c_bus.h): a simulated
// device attaches to a controller's bus at a 7-bit address and takes the messages addressed to
// it; the bus carries the faults of its wires.
#pragma once

#include <I2cBus.h>
#include <simulated_i2c_bus.h>

#include <cstddef>
#include <cstdint>

namespace host {

inline constexpr uint8_t kI2cControllers = 2;

void attachI2cDevice(uint8_t controller, uint8_t address, i2c_emul::I2cTarget& device);
void detachI2cDevices();
// The controller's bus, for its faults; nullptr for a controller the chip does not have.
i2c_emul::SimulatedI2cBus* i2cBusOf(uint8_t controller);

struct I2cControllerState {
  bool started = false;
  uint8_t sdaPin = 0;
  uint8_t sclPin = 0;
  uint32_t clockHz = 0;
};

I2cControllerState i2cControllerState(uint8_t controller);

}  // namespace host
