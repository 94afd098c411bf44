// Freeing an I2C bus that a device still holds, before the pins are handed to a controller.
#pragma once

#include <cstdint>

namespace platform::rp2040 {

// A device that lost power or was reset in the middle of a read may still be driving SDA low,
// waiting for the clocks of the byte it was sending; no controller can start a transfer past
// it. If SDA reads low, clocks SCL through SIO until the device lets go (nine clocks cover any
// byte and its acknowledge), then sends a STOP. Leaves both pins as pulled-up SIO inputs.
// Returns whether SDA is high afterwards.
bool recoverI2cBus(uint8_t sdaPin, uint8_t sclPin);

}  // namespace platform::rp2040
