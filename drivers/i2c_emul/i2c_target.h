// A device on a simulated I2C bus, as the bus hands it its messages: the bytes of each write
// addressed to it, already acknowledged, and each read it must answer. Who answers at an
// address and what goes wrong on the wires is the bus's business (simulated_i2c_bus.h), so a
// target knows nothing but its own registers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace i2c_emul {

class I2cTarget {
 public:
  // The bytes of one write message after address+W, at the bus's time.
  virtual void onWrite(const uint8_t* data, size_t length, uint64_t nowUs) = 0;
  // One read message after address+R: fills all of `buffer`.
  virtual void onRead(uint8_t* buffer, size_t length, uint64_t nowUs) = 0;

 protected:
  ~I2cTarget() = default;
};

}  // namespace i2c_emul
