// What every USB device speaks, whatever its controller: the SETUP packet, the standard
// request and descriptor codes, and little-endian byte helpers for descriptors.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::usb {

// bmRequestType
inline constexpr uint8_t kRequestDirectionIn = 0x80;
// Bit 7 of bmRequestType is the direction, bits 5 and 6 the type, bits 0 to 4 the recipient: 0xA1
// splits into IN, class (0x20) and interface (0x01).
inline constexpr uint8_t kRequestTypeMask = 0x60;
inline constexpr uint8_t kRequestTypeStandard = 0x00;
inline constexpr uint8_t kRequestTypeClass = 0x20;
inline constexpr uint8_t kRequestRecipientMask = 0x1F;
inline constexpr uint8_t kRecipientDevice = 0x00;
inline constexpr uint8_t kRecipientInterface = 0x01;
inline constexpr uint8_t kRecipientEndpoint = 0x02;

// bRequest, standard requests
inline constexpr uint8_t kGetStatus = 0x00;
inline constexpr uint8_t kClearFeature = 0x01;
inline constexpr uint8_t kSetFeature = 0x03;
inline constexpr uint8_t kSetAddress = 0x05;
inline constexpr uint8_t kGetDescriptor = 0x06;
inline constexpr uint8_t kGetConfiguration = 0x08;
inline constexpr uint8_t kSetConfiguration = 0x09;
inline constexpr uint8_t kGetInterface = 0x0A;
inline constexpr uint8_t kSetInterface = 0x0B;

// Feature selectors
inline constexpr uint16_t kFeatureEndpointHalt = 0;

// Descriptor types
inline constexpr uint8_t kDescriptorDevice = 0x01;
inline constexpr uint8_t kDescriptorConfiguration = 0x02;
inline constexpr uint8_t kDescriptorString = 0x03;
inline constexpr uint8_t kDescriptorInterface = 0x04;
inline constexpr uint8_t kDescriptorEndpoint = 0x05;
inline constexpr uint8_t kDescriptorInterfaceAssociation = 0x0B;

// Endpoint descriptor fields
inline constexpr uint8_t kEndpointDirectionIn = 0x80;
inline constexpr uint8_t kEndpointNumberMask = 0x0F;
inline constexpr uint8_t kTransferControl = 0x00;
inline constexpr uint8_t kTransferBulk = 0x02;
inline constexpr uint8_t kTransferInterrupt = 0x03;
// Only the low two bits of bmAttributes give the transfer type; mask before comparing, since
// isochronous endpoints use higher bits too.
inline constexpr uint8_t kTransferTypeMask = 0x03;

// A full-speed device's packets are at most 64 bytes on control and bulk endpoints.
inline constexpr uint16_t kMaxPacketSize = 64;

// Field offsets within descriptors.
inline constexpr size_t kConfigurationValueOffset = 5;  // bConfigurationValue
inline constexpr size_t kEndpointAddressOffset = 2;     // bEndpointAddress
inline constexpr size_t kEndpointAttributesOffset = 3;  // bmAttributes
inline constexpr size_t kEndpointMaxPacketOffset = 4;   // wMaxPacketSize, two bytes
inline constexpr size_t kEndpointDescriptorLength = 7;

// Holds decoded values, not an overlay of the wire bytes, so the 16-bit fields read correctly
// whatever the CPU's byte order or alignment.
struct SetupPacket {
  uint8_t requestType;
  uint8_t request;
  uint16_t value;
  uint16_t index;
  uint16_t length;

  // The array reference makes the compiler insist on exactly eight bytes. Multi-byte fields arrive
  // low byte first: 80 06 00 01 00 00 12 00 gives value 0x0100 and length 18.
  static SetupPacket parse(const uint8_t (&raw)[8]) {
    return {raw[0], raw[1], static_cast<uint16_t>(raw[2] | (raw[3] << 8)),
            static_cast<uint16_t>(raw[4] | (raw[5] << 8)),
            static_cast<uint16_t>(raw[6] | (raw[7] << 8))};
  }
  bool deviceToHost() const { return (requestType & kRequestDirectionIn) != 0; }
  // The bits stay in place, unshifted, so the result compares directly with the kRequestType
  // constants.
  uint8_t type() const { return requestType & kRequestTypeMask; }
  uint8_t recipient() const { return requestType & kRequestRecipientMask; }
  // GET_DESCRIPTOR packs two things into value: the descriptor type here and the index in the low
  // byte, so 0x0302 asks for string 2.
  uint8_t valueHigh() const { return static_cast<uint8_t>(value >> 8); }
  uint8_t valueLow() const { return static_cast<uint8_t>(value & 0xFF); }
};

// Descriptors carry 16-bit fields low byte first, so lowByte() goes before highByte(): 0x0200
// becomes 00 02.
constexpr uint8_t lowByte(uint16_t value) {
  return static_cast<uint8_t>(value & 0xFF);
}
constexpr uint8_t highByte(uint16_t value) {
  return static_cast<uint8_t>(value >> 8);
}

constexpr bool isInEndpoint(uint8_t address) {
  return (address & kEndpointDirectionIn) != 0;
}
// Drops the direction bit: 0x81 and 0x01 both give 1, so state indexed by this number must be kept
// separately for IN and OUT.
constexpr unsigned endpointNumber(uint8_t address) {
  return address & kEndpointNumberMask;
}

}  // namespace platform::usb
