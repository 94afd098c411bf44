/*
 * Moves bytes from an application-filled ring to the host as bulk IN packets and answers the
 * host's serial-port requests. offer() queues bytes and advances head_; pump() starts the first
 * packet, and each completion reported to sent() starts the next until the ring is empty. The two
 * sides share the ring through head_ and tail_, while packetInFlight_ keeps them to one packet at
 * a time. Nothing is queued until configured() has run and the host has raised DTR.
 */
#include "cdc_acm.h"

#include <algorithm>

namespace platform::usb {

namespace {
constexpr uint16_t kLineCodingLength = 7;
}

// The unsigned difference stays right when the counts wrap: head 5 and tail 0xFFFFFFFB give 10
// queued. The acquire pairs with the release in sendNextPacket(), so a slot counts as free only
// after its byte was copied out.
size_t CdcAcmFunction::room() const {
  const uint32_t queued =
      head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_acquire);
  return kTransmitCapacity - queued;
}

size_t CdcAcmFunction::offer(const uint8_t* data, size_t length) {
  if (!open()) return 0;
  const uint32_t head = head_.load(std::memory_order_relaxed);
  const size_t taken = std::min(length, room());
  // With head at 250, ten bytes go to slots 250 to 255 and then 0 to 3. The capacity divides 2^32,
  // so slots stay consecutive when the count wraps.
  for (size_t i = 0; i < taken; ++i) ring_[(head + i) % kTransmitCapacity] = data[i];
  head_.store(head + static_cast<uint32_t>(taken), std::memory_order_release);
  return taken;
}

// Needed after offer() because sent() runs only when a packet completes; on an idle port nothing
// else would start sending.
void CdcAcmFunction::pump() {
  sendNextPacket();
}

void CdcAcmFunction::configured(EndpointPort& port) {
  port_ = &port;
  packetInFlight_ = false;
  lastPacketWasFull_ = false;
  discardQueued();
  port.receive(layout_.dataOutEndpoint);
  // Stored last, so open() cannot be true before the port and ring are ready.
  configured_.store(true, std::memory_order_release);
}

void CdcAcmFunction::deconfigured() {
  configured_.store(false, std::memory_order_release);
  dtr_.store(false, std::memory_order_release);
  port_ = nullptr;
  // Device no longer forwards a completion once the endpoints are disabled, so a flag left set
  // would block sending for good.
  packetInFlight_ = false;
  lastPacketWasFull_ = false;
  discardQueued();
}

ControlReply CdcAcmFunction::classRequest(const SetupPacket& setup, const uint8_t* data,
                                          uint16_t length) {
  if (setup.index != layout_.commInterface) return ControlReply::stall();
  switch (setup.request) {
    case kSetLineCoding:
      // The length test must precede the reads: Device passes a null pointer and length 0 when
      // there is no data stage.
      if (setup.deviceToHost() || length < kLineCodingLength) return ControlReply::stall();
      // Little-endian rate: 00 C2 01 00 is 0x0001C200, 115200 baud. The top byte is cast first so
      // that its shift cannot reach a sign bit.
      lineCoding_ = {static_cast<uint32_t>(data[0] | (data[1] << 8) | (data[2] << 16) |
                                           (static_cast<uint32_t>(data[3]) << 24)),
                     data[4], data[5], data[6]};
      lineStateChanged();
      return ControlReply::accept();
    case kGetLineCoding:
      if (!setup.deviceToHost()) return ControlReply::stall();
      lineCodingReply_[0] = static_cast<uint8_t>(lineCoding_.baud);
      lineCodingReply_[1] = static_cast<uint8_t>(lineCoding_.baud >> 8);
      lineCodingReply_[2] = static_cast<uint8_t>(lineCoding_.baud >> 16);
      lineCodingReply_[3] = static_cast<uint8_t>(lineCoding_.baud >> 24);
      lineCodingReply_[4] = lineCoding_.stopBits;
      lineCodingReply_[5] = lineCoding_.parity;
      lineCodingReply_[6] = lineCoding_.dataBits;
      return ControlReply::withData(lineCodingReply_, kLineCodingLength);
    case kSetControlLineState: {
      if (setup.deviceToHost()) return ControlReply::stall();
      const bool dtr = (setup.value & kControlLineDtr) != 0;
      // A terminal that closes the port must not get stale output when it next opens it.
      if (!dtr) discardQueued();
      dtr_.store(dtr, std::memory_order_release);
      lineStateChanged();
      return ControlReply::accept();
    }
    case kSendBreak:
      return setup.deviceToHost() ? ControlReply::stall() : ControlReply::accept();
    default:
      return ControlReply::stall();
  }
}

void CdcAcmFunction::sent(uint8_t endpointAddress) {
  if (endpointAddress != layout_.dataInEndpoint) return;
  packetInFlight_ = false;
  sendNextPacket();
}

void CdcAcmFunction::received(uint8_t endpointAddress, const uint8_t* /*data*/,
                              uint16_t /*length*/) {
  // The console only transmits; taking the packet keeps the host's writes from blocking.
  if (endpointAddress == layout_.dataOutEndpoint && port_ != nullptr)
    port_->receive(endpointAddress);
}

// With 64-byte packets, 130 queued bytes leave as 64, 64 and 2, while 128 leave as 64, 64 and an
// empty packet.
void CdcAcmFunction::sendNextPacket() {
  if (packetInFlight_ || port_ == nullptr) return;
  const uint32_t tail = tail_.load(std::memory_order_relaxed);
  const uint32_t queued = head_.load(std::memory_order_acquire) - tail;
  const uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(queued, kMaxPacketSize));
  if (count == 0) {
    // A transfer that ended on a full packet needs an empty one to tell the host it ended.
    if (lastPacketWasFull_ && port_->send(layout_.dataInEndpoint, packet_, 0)) {
      packetInFlight_ = true;
      lastPacketWasFull_ = false;
    }
    return;
  }
  for (uint16_t i = 0; i < count; ++i) packet_[i] = ring_[(tail + i) % kTransmitCapacity];
  // A refused packet leaves tail_ alone, so the same bytes are tried again on the next call.
  if (!port_->send(layout_.dataInEndpoint, packet_, count)) return;
  tail_.store(tail + count, std::memory_order_release);
  packetInFlight_ = true;
  lastPacketWasFull_ = count == kMaxPacketSize;
}

void CdcAcmFunction::lineStateChanged() const {
  if (lineStateHook_ != nullptr) lineStateHook_(lineCoding_, dtr_.load(std::memory_order_relaxed));
}

// Moves tail_ up to head_ rather than the reverse, which leaves offer() the only writer of head_.
void CdcAcmFunction::discardQueued() {
  tail_.store(head_.load(std::memory_order_acquire), std::memory_order_release);
}

}  // namespace platform::usb
