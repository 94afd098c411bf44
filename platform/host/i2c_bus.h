// The virtual I2C buses, one per controller. A simulated device attaches to a controller's bus
// at a 7-bit address and takes the transfers addressed to it, as an I2cBus with only itself on
// it; an address nobody answers is not acknowledged.
#pragma once

#include <I2cBus.h>

#include <cstddef>
#include <cstdint>

namespace host {

inline constexpr uint8_t kI2cControllers = 2;

void attachI2cDevice(uint8_t controller, uint8_t address, I2cBus& device);
void detachI2cDevices();

struct I2cControllerState {
  bool started = false;
  uint8_t sdaPin = 0;
  uint8_t sclPin = 0;
  uint32_t clockHz = 0;
};

I2cControllerState i2cControllerState(uint8_t controller);

}  // namespace host
