// Wiring of the serial Bluetooth module that carries the Bluetooth port on the RP2040 images.
// The same for every build profile; tools that draw the wiring read it from here. The module's
// KEY line is the build profile's (bluetoothModuleKeyPin), handed over by SerialBT.setKEY().
#pragma once

#include <cstdint>

namespace platform::rp2040 {

inline constexpr uint8_t kLinkUart = 1;
inline constexpr uint8_t kLinkTxPin = 4;     // to the module's RX
inline constexpr uint8_t kLinkRxPin = 5;     // from the module's TX
inline constexpr uint8_t kLinkStatePin = 6;  // module's link-state output, high while connected
inline constexpr uint32_t kLinkBaud = 115200;

}  // namespace platform::rp2040
