// The node's USB device as the host sees it: one CDC-ACM serial port and the descriptors that
// name it. Chip-independent; the backend wires it to the controller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cdc_acm.h"
#include "descriptor_set.h"

namespace platform::usb {

// Raspberry Pi's vendor id, with the product id it assigns to a Pico's serial console.
inline constexpr uint16_t kVendorId = 0x2E8A;
inline constexpr uint16_t kProductId = 0x000A;
inline constexpr uint16_t kDeviceRelease = 0x0100;

inline constexpr char kManufacturer[] = "Orvane";
inline constexpr char kProduct[] = "Orvane sensor node console";

inline constexpr CdcAcmLayout kConsoleLayout{
    .commInterface = 0,
    .dataInterface = 1,
    .notifyEndpoint = 0x81,
    .dataOutEndpoint = 0x02,
    .dataInEndpoint = 0x82,
};

inline constexpr uint8_t kStringManufacturer = 1;
inline constexpr uint8_t kStringProduct = 2;
inline constexpr uint8_t kStringSerialNumber = 3;

// The serial number string, which the board supplies before it starts the controller: up to
// kSerialNumberMaxLength printable ASCII characters (more are cut off, others become '?').
// Until then it is "00000000".
inline constexpr size_t kSerialNumberMaxLength = 32;
void setConsoleSerialNumber(std::string_view text);

// Device, configuration and string descriptors of the console device.
const DescriptorSet& consoleDescriptors();

}  // namespace platform::usb
