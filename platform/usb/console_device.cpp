/*
 * Builds the descriptors that present the device as a single serial port and hands them out as one
 * DescriptorSet. The device, configuration, language, manufacturer and product descriptors are
 * compile-time constants; the serial number sits in a writable array that setConsoleSerialNumber()
 * replaces. Device reads the set through consoleDescriptors() and asks consoleString() for each
 * string by index. The serial number has to be set before the controller starts, because a reply
 * is sent straight from that array.
 */
#include "console_device.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "standard.h"

namespace platform::usb {

namespace {

// Class codes that tell the host to look for the interface association descriptor.
constexpr uint8_t kClassMiscellaneous = 0xEF;
constexpr uint8_t kSubclassCommon = 0x02;
constexpr uint8_t kProtocolInterfaceAssociation = 0x01;
constexpr uint16_t kUsbRelease = 0x0200;
constexpr uint8_t kConfigurationValue = 1;
// Bits 6 and 5 are clear, for not self-powered and no remote wake-up, which agrees with the zero
// status Device returns for GET_STATUS.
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
// 9 + 66 = 75 bytes. This total goes into the configuration header, and the host uses it to fetch
// the whole block.
constexpr size_t kConfigurationLength = kConfigurationHeaderLength + kCdcAcmDescriptorsLength;

constexpr std::array<uint8_t, kConfigurationLength> makeConfiguration() {
  // clang-format off
  std::array<uint8_t, kConfigurationLength> config{
      9, kDescriptorConfiguration, lowByte(kConfigurationLength), highByte(kConfigurationLength),
      2,  // interfaces
      kConfigurationValue, 0, kAttributesBusPowered, kMaxPower100mA};
  // clang-format on
  const auto function = cdcAcmDescriptors(kConsoleLayout);
  // Appends the function's descriptors directly behind the header. Device::enableEndpoints() later
  // walks this block by the length bytes, so there may be no gap.
  for (size_t i = 0; i < function.size(); ++i) config[kConfigurationHeaderLength + i] = function[i];
  return config;
}

constexpr auto kConfiguration = makeConfiguration();

// A string descriptor holds UTF-16LE text; printable ASCII maps onto it byte for byte.
template <size_t Capacity>
constexpr std::array<uint8_t, 2 + 2 * Capacity> stringDescriptor(std::string_view text) {
  std::array<uint8_t, 2 + 2 * Capacity> descriptor{};
  const size_t length = text.size() < Capacity ? text.size() : Capacity;
  // The length must fit one byte, which limits a string to 126 characters (254 bytes). Eight
  // characters give 18.
  descriptor[0] = static_cast<uint8_t>(2 + 2 * length);
  descriptor[1] = kDescriptorString;
  for (size_t i = 0; i < length; ++i) {
    const char c = text[i];
    // Only the low byte is written; the high one stays zero from the initialisation. Bytes from
    // 0x80 up become '?' whether char is signed or not.
    descriptor[2 + 2 * i] = static_cast<uint8_t>(c >= 0x20 && c < 0x7F ? c : '?');
  }
  return descriptor;
}

// Sizes the array to the literal without its terminating zero: six characters give 14 bytes. A
// call with an explicit capacity, as for the serial number, takes the string_view overload unless
// the literal has exactly that array size.
template <size_t N>
constexpr std::array<uint8_t, 2 + 2 * (N - 1)> stringDescriptor(const char (&text)[N]) {
  return stringDescriptor<N - 1>(std::string_view(text, N - 1));
}

constexpr std::array<uint8_t, 4> kLanguages{4, kDescriptorString, lowByte(kLanguageEnglishUs),
                                            highByte(kLanguageEnglishUs)};
constexpr auto kManufacturerString = stringDescriptor(kManufacturer);
constexpr auto kProductString = stringDescriptor(kProduct);

// Room for the longest serial number; the descriptor's first byte says how much is used.
std::array<uint8_t, 2 + 2 * kSerialNumberMaxLength> serialNumberString =
    stringDescriptor<kSerialNumberMaxLength>("00000000");

std::span<const uint8_t> consoleString(uint8_t index) {
  switch (index) {
    case 0:
      return kLanguages;
    case kStringManufacturer:
      return kManufacturerString;
    case kStringProduct:
      return kProductString;
    case kStringSerialNumber:
      return std::span<const uint8_t>(serialNumberString.data(), serialNumberString[0]);
    default:
      // An empty span makes Device::getDescriptor() stall the request.
      return {};
  }
}

const DescriptorSet kConsoleDescriptors{kDeviceDescriptor, kConfiguration, consoleString};

}  // namespace

void setConsoleSerialNumber(std::string_view text) {
  // Overwrites the whole array, so no characters of a longer earlier number remain behind a
  // shorter one.
  serialNumberString = stringDescriptor<kSerialNumberMaxLength>(text);
}

const DescriptorSet& consoleDescriptors() {
  return kConsoleDescriptors;
}

}  // namespace platform::usb
