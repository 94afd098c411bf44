// The board's I2C controllers for tests of TwoWire: every controller's transfers go to one
// I2cBus (a simulated chip, say), or to nobody.
#pragma once

#include <I2cBus.h>

#include <cstdint>

namespace fakes::i2c {

// nullptr: no device answers any address.
void connect(I2cBus* devices);
}  // namespace fakes::i2c
