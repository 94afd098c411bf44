// The virtual board's I2C controllers. What is on each controller's wires (simulated chips,
// the bus's own faults) is handed to the board by whoever builds its devices (BoardDevices):
// a started controller's transfers go to those wires, and with none attached nobody answers.
#pragma once

#include <I2cBus.h>
#include <i2c_pins.h>

#include <cstdint>

namespace host {

inline constexpr uint8_t kI2cControllers = chips::rp2040::kI2cControllers;

// `wires` (nullptr: none) carries the controller's transfers from now on.
void attachI2cWires(uint8_t controller, I2cBus* wires);

struct I2cControllerState {
  bool started = false;
  uint8_t sdaPin = 0;
  uint8_t sclPin = 0;
  uint32_t clockHz = 0;
};

I2cControllerState i2cControllerState(uint8_t controller);

}  // namespace host
