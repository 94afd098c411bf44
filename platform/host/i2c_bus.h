// The virtual I2C buses, one per controller. A simulated device attaches to a controller's bus
// at a 7-bit address; an address nobody answers is not acknowledged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

class I2cDevice {
 public:
  // One write transaction addressed to the device (the bytes after address+W). `nowUs` is the
  // board's clock, so the device can model its own timing.
  virtual void onWrite(const uint8_t* data, size_t length, uint64_t nowUs) = 0;
  // One read transaction: fill all of `buffer`.
  virtual void onRead(uint8_t* buffer, size_t length, uint64_t nowUs) = 0;

 protected:
  ~I2cDevice() = default;
};

inline constexpr uint8_t kI2cControllers = 2;

void attachI2cDevice(uint8_t controller, uint8_t address, I2cDevice& device);
void detachI2cDevices();

struct I2cControllerState {
  bool started = false;
  uint8_t sdaPin = 0;
  uint8_t sclPin = 0;
  uint32_t clockHz = 0;
};

I2cControllerState i2cControllerState(uint8_t controller);

}  // namespace host
