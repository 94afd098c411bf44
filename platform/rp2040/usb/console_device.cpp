/*
 * Builds the USB descriptors of a serial console at compile time and hands them out as one set.
 * The device descriptor, the configuration and the fixed strings are constants; only the serial
 * number string can change, and setConsoleSerialNumber writes into it in place. Lookups go through
 * consoleString, which returns a view of static storage, so a descriptor read after that call
 * shows the new number.
 */
#include "console_device.h"

#include <array>
#include <cstddef>

#include "usb_standard.h"

namespace platform::rp2040::usb {

namespace {

// Class codes that tell the host to look for the interface association descriptor.
constexpr uint8_t kClassMiscellaneous = 0xEF;
constexpr uint8_t kSubclassCommon = 0x02;
constexpr uint8_t kProtocolInterfaceAssociation = 0x01;
constexpr uint16_t kUsbRelease = 0x0200;
constexpr uint8_t kConfigurationValue = 1;
// USB 2.0 requires bit 7 of the attributes to be set; leaving the self-powered and remote wake-up
// bits clear declares neither feature.
constexpr uint8_t kAttributesBusPowered = 0x80;
constexpr uint8_t kMaxPower100mA = 50;  // in units of 2 mA
constexpr uint16_t kLanguageEnglishUs = 0x0409;

// clang-format off
constexpr std::array<uint8_t, 18> kDeviceDescriptor{
    18, kDescriptorDevice, lowByte(kUsbRelease), highByte(kUsbRelease),
    kClassMiscellaneous, kSubclassCommon, kProtocolInterfaceAssociation,
    static_cast<uint8_t>(kMaxPacketSize),
    lowByte(kVendorId), highByte(kVendorId), lowByte(kProductId), highByte(kProductId),
    lowByte(kDeviceRelease), highByte(kDeviceRelease),
    kStringManufacturer, kStringProduct, kStringSerialNumber,
    1};  // configurations
// clang-format on

constexpr size_t kConfigurationHeaderLength = 9;
constexpr size_t kConfigurationLength = kConfigurationHeaderLength + kCdcAcmDescriptorsLength;

// Joins the 9-byte configuration header and the CDC function's descriptors into one block, because
// the host reads them as a single run. The total length in the header is derived from the array's
// size, but the interface count is written by hand and must match what cdcAcmDescriptors
// describes.
constexpr std::array<uint8_t, kConfigurationLength> makeConfiguration() {
  // clang-format off
  std::array<uint8_t, kConfigurationLength> config{
      9, kDescriptorConfiguration, lowByte(kConfigurationLength), highByte(kConfigurationLength),
      2,  // interfaces
      kConfigurationValue, 0, kAttributesBusPowered, kMaxPower100mA};
  // clang-format on
  const auto function = cdcAcmDescriptors(kConsoleLayout);
  for (size_t i = 0; i < function.size(); ++i) config[kConfigurationHeaderLength + i] = function[i];
  return config;
}

constexpr auto kConfiguration = makeConfiguration();

// A string descriptor holds UTF-16LE text; ASCII maps onto it byte for byte.
template <size_t N>
constexpr std::array<uint8_t, 2 + 2 * (N - 1)> stringDescriptor(const char (&text)[N]) {
  // N counts the terminating zero, which is left out: "AB" has N = 3 and gives 6 bytes, a 2-byte
  // header and two 2-byte characters. The high bytes stay zero from the initialisation. The length
  // byte limits the text to 126 characters.
  std::array<uint8_t, 2 + 2 * (N - 1)> descriptor{};
  descriptor[0] = static_cast<uint8_t>(descriptor.size());
  descriptor[1] = kDescriptorString;
  for (size_t i = 0; i + 1 < N; ++i) descriptor[2 + 2 * i] = static_cast<uint8_t>(text[i]);
  return descriptor;
}

constexpr std::array<uint8_t, 4> kLanguages{4, kDescriptorString, lowByte(kLanguageEnglishUs),
                                            highByte(kLanguageEnglishUs)};
constexpr auto kManufacturerString = stringDescriptor(kManufacturer);
constexpr auto kProductString = stringDescriptor(kProduct);

constexpr char kSerialPlaceholder[] = "0000000000000000";
static_assert(sizeof kSerialPlaceholder - 1 == kSerialNumberLength);
// Not const, unlike the other strings, since setConsoleSerialNumber overwrites its characters. Its
// size is fixed here by the 16 initial digits.
auto serialNumberString = stringDescriptor(kSerialPlaceholder);

// An unknown index gives an empty span, which is how a caller tells that there is no such string.
std::span<const uint8_t> consoleString(uint8_t index) {
  switch (index) {
    case 0:
      return kLanguages;
    case kStringManufacturer:
      return kManufacturerString;
    case kStringProduct:
      return kProductString;
    case kStringSerialNumber:
      return serialNumberString;
    default:
      return {};
  }
}

const DescriptorSet kConsoleDescriptors{kDeviceDescriptor, kConfiguration, consoleString};

}  // namespace

// Overwrites only the low byte of each character and leaves the descriptor's length alone. Text
// beyond kSerialNumberLength is cut off, and shorter text keeps what was there before in the
// remaining places: "AB" on the initial zeros reads as AB followed by 14 zeros.
void setConsoleSerialNumber(const char* text) {
  for (size_t i = 0; i < kSerialNumberLength && text[i] != '\0'; ++i) {
    serialNumberString[2 + 2 * i] = static_cast<uint8_t>(text[i]);
  }
}

const DescriptorSet& consoleDescriptors() {
  return kConsoleDescriptors;
}

}  // namespace platform::rp2040::usb
