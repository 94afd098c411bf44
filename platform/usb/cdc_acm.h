// A CDC-ACM serial port function (communications interface with its notification endpoint,
// data interface with bulk IN and OUT) that only transmits: what the host sends is taken and
// thrown away. Bytes to send wait in a ring the application fills and the controller's
// interrupt drains, one packet at a time.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "function.h"
#include "standard.h"

namespace platform::usb {

// CDC class codes and requests.
inline constexpr uint8_t kClassCommunications = 0x02;
inline constexpr uint8_t kSubclassAbstractControl = 0x02;
inline constexpr uint8_t kClassCdcData = 0x0A;
inline constexpr uint8_t kDescriptorClassInterface = 0x24;  // CS_INTERFACE
inline constexpr uint8_t kFunctionalHeader = 0x00;
inline constexpr uint8_t kFunctionalCallManagement = 0x01;
inline constexpr uint8_t kFunctionalAbstractControl = 0x02;
inline constexpr uint8_t kFunctionalUnion = 0x06;
inline constexpr uint16_t kCdcRelease = 0x0120;
// bmCapabilities of the abstract control functional descriptor: line coding and control line
// state requests are understood.
inline constexpr uint8_t kAcmLineRequests = 0x02;

inline constexpr uint8_t kSetLineCoding = 0x20;
inline constexpr uint8_t kGetLineCoding = 0x21;
inline constexpr uint8_t kSetControlLineState = 0x22;
inline constexpr uint8_t kSendBreak = 0x23;
inline constexpr uint16_t kControlLineDtr = 0x0001;

// Where the function sits in the device: its two interface numbers and three endpoints.
struct CdcAcmLayout {
  uint8_t commInterface;
  uint8_t dataInterface;
  uint8_t notifyEndpoint;  // interrupt IN
  uint8_t dataOutEndpoint;
  uint8_t dataInEndpoint;
};

inline constexpr size_t kCdcAcmDescriptorsLength = 8 + 9 + 5 + 5 + 4 + 5 + 7 + 9 + 7 + 7;

// The function's part of the configuration descriptor: the association that groups its two
// interfaces, then each interface with its functional and endpoint descriptors.
constexpr std::array<uint8_t, kCdcAcmDescriptorsLength> cdcAcmDescriptors(
    const CdcAcmLayout& layout) {
  constexpr uint16_t kNotifyPacket = 16;
  constexpr uint8_t kNotifyIntervalMs = 16;
  // clang-format off
  return {
      // Interface association
      8, kDescriptorInterfaceAssociation, layout.commInterface, 2, kClassCommunications,
      kSubclassAbstractControl, 0, 0,
      // Communications interface
      9, kDescriptorInterface, layout.commInterface, 0, 1, kClassCommunications,
      kSubclassAbstractControl, 0, 0,
      // Header, call management, abstract control, union
      5, kDescriptorClassInterface, kFunctionalHeader, lowByte(kCdcRelease), highByte(kCdcRelease),
      5, kDescriptorClassInterface, kFunctionalCallManagement, 0, layout.dataInterface,
      4, kDescriptorClassInterface, kFunctionalAbstractControl, kAcmLineRequests,
      5, kDescriptorClassInterface, kFunctionalUnion, layout.commInterface, layout.dataInterface,
      // Notification endpoint
      7, kDescriptorEndpoint, layout.notifyEndpoint, kTransferInterrupt, lowByte(kNotifyPacket),
      highByte(kNotifyPacket), kNotifyIntervalMs,
      // Data interface and its bulk endpoints
      9, kDescriptorInterface, layout.dataInterface, 0, 2, kClassCdcData, 0, 0, 0,
      7, kDescriptorEndpoint, layout.dataOutEndpoint, kTransferBulk, lowByte(kMaxPacketSize),
      highByte(kMaxPacketSize), 0,
      7, kDescriptorEndpoint, layout.dataInEndpoint, kTransferBulk, lowByte(kMaxPacketSize),
      highByte(kMaxPacketSize), 0,
  };
  // clang-format on
}

class CdcAcmFunction final : public UsbFunction {
 public:
  static constexpr size_t kTransmitCapacity = 256;

  struct LineCoding {
    uint32_t baud;
    uint8_t stopBits;  // 0: 1, 1: 1.5, 2: 2
    uint8_t parity;    // 0: none
    uint8_t dataBits;
  };

  // Told of the host's line coding and DTR each time it sets either, in interrupt context.
  using LineStateHook = void (*)(const LineCoding& coding, bool dtr);

  explicit CdcAcmFunction(const CdcAcmLayout& layout) : layout_(layout) {}

  // Set before the controller starts.
  void onLineStateChange(LineStateHook hook) { lineStateHook_ = hook; }

  // --- Application side --------------------------------------------------------------------
  // The host has configured the device and raised DTR: somebody has the port open.
  bool open() const {
    return configured_.load(std::memory_order_acquire) && dtr_.load(std::memory_order_acquire);
  }
  // Room left in the transmit ring.
  size_t room() const;
  // Copies what fits of the bytes into the transmit ring and returns how many it took; takes
  // nothing while the port is not open. Call with the controller's interrupt held off: the
  // host closing the port empties the ring from the interrupt, and bytes half-offered across
  // that would outlive the close.
  size_t offer(const uint8_t* data, size_t length);
  // Starts a packet if bytes wait and none is on its way. Call with the controller's
  // interrupt held off.
  void pump();

  LineCoding lineCoding() const { return lineCoding_; }

  // --- Controller side (interrupt context) ---------------------------------------------------
  void configured(EndpointPort& port) override;
  void deconfigured() override;
  ControlReply classRequest(const SetupPacket& setup, const uint8_t* data,
                            uint16_t length) override;
  void sent(uint8_t endpointAddress) override;
  void received(uint8_t endpointAddress, const uint8_t* data, uint16_t length) override;

 private:
  void sendNextPacket();
  void discardQueued();
  void lineStateChanged() const;

  const CdcAcmLayout layout_;
  EndpointPort* port_ = nullptr;
  std::atomic<bool> configured_{false};
  std::atomic<bool> dtr_{false};
  bool packetInFlight_ = false;
  bool lastPacketWasFull_ = false;
  LineCoding lineCoding_{115200, 0, 0, 8};
  LineStateHook lineStateHook_ = nullptr;
  uint8_t lineCodingReply_[7] = {};

  // Free-running counts: the application advances head_, the interrupt tail_.
  uint8_t ring_[kTransmitCapacity] = {};
  std::atomic<uint32_t> head_{0};
  std::atomic<uint32_t> tail_{0};
  uint8_t packet_[kMaxPacketSize] = {};
};

}  // namespace platform::usb
