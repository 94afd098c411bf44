/*
 * Runs the control transfers on endpoint 0 as a state machine and passes class requests and
 * data-endpoint completions to the function. setupReceived() starts each transfer; sendData(),
 * receiveData(), sendStatus() and receiveStatus() set stage_ and then call the pipe, and the
 * completion calls use stage_ to choose the next step. configuration_ is nonzero while the device
 * is configured, and enabledIn_ and enabledOut_ record the endpoints the bus accepted. Endpoints
 * are enabled before the function is told it is configured and disabled before it is told it is
 * not.
 */
#include "device.h"

#include <algorithm>
#include <span>

namespace platform::usb {

void Device::busReset() {
  stage_ = Stage::Idle;
  addressPending_ = false;
  bus_.setAddress(0);
  configuration_ = 0;
  disableEndpoints();
  // Called even if no configuration was set, so the function must accept repeated calls.
  function_.deconfigured();
}

void Device::setupReceived(const SetupPacket& setup) {
  // A SETUP ends any control transfer still under way, and an address whose status stage
  // never went out is not taken.
  stage_ = Stage::Idle;
  addressPending_ = false;
  // Kept because a request with OUT data is answered later, in controlOutDone(), which needs the
  // setup again.
  pending_ = setup;

  switch (setup.type()) {
    case kRequestTypeStandard:
      standardRequest(setup);
      return;
    case kRequestTypeClass:
      classRequest(setup);
      return;
    default:
      stall();
      return;
  }
}

void Device::classRequest(const SetupPacket& setup) {
  // Class requests belong to an interface; some hosts address them to the device with the
  // interface number still in wIndex, which the function checks either way.
  const bool toInterface =
      setup.recipient() == kRecipientInterface || setup.recipient() == kRecipientDevice;
  if (configuration_ == 0 || !toInterface) {
    stall();
    return;
  }
  if (!setup.deviceToHost() && setup.length > 0) {
    // controlOutDone() answers after one packet, so a data stage that needs more cannot be taken.
    if (setup.length > kMaxPacketSize) {
      stall();
      return;
    }
    receiveData();
    return;
  }
  reply(setup, function_.classRequest(setup, nullptr, 0));
}

// A handled request returns from its case; a `break` at any level leads to the stall at the end.
void Device::standardRequest(const SetupPacket& setup) {
  const bool configured = configuration_ != 0;
  switch (setup.recipient()) {
    case kRecipientDevice:
      switch (setup.request) {
        case kGetStatus:
          reply_[0] = 0;  // bus-powered, no remote wake-up
          reply_[1] = 0;
          sendData(reply_, 2, setup.length);
          return;
        case kSetAddress:
          if (setup.value > 127) break;
          // Taken only once the status stage has gone out at the old address.
          pendingAddress_ = static_cast<uint8_t>(setup.value);
          addressPending_ = true;
          sendStatus();
          return;
        case kGetDescriptor:
          getDescriptor(setup);
          return;
        case kGetConfiguration:
          reply_[0] = configuration_;
          sendData(reply_, 1, setup.length);
          return;
        case kSetConfiguration: {
          // Taken from the descriptor, so the value accepted here always matches the one the host
          // was offered. Zero is accepted too and unconfigures the device.
          const uint8_t offered = descriptors_.configuration[kConfigurationValueOffset];
          if (setup.value != 0 && setup.value != offered) break;
          setConfiguration(static_cast<uint8_t>(setup.value));
          sendStatus();
          return;
        }
        default:
          break;
      }
      break;
    case kRecipientInterface:
      if (!configured) break;
      switch (setup.request) {
        case kGetStatus:
          reply_[0] = 0;
          reply_[1] = 0;
          sendData(reply_, 2, setup.length);
          return;
        case kGetInterface:
          reply_[0] = 0;  // every interface has only its default setting
          sendData(reply_, 1, setup.length);
          return;
        case kSetInterface:
          if (setup.value != 0) break;
          sendStatus();
          return;
        default:
          break;
      }
      break;
    case kRecipientEndpoint: {
      const uint8_t address = static_cast<uint8_t>(setup.index);
      // Endpoint 0 passes this test even before configuration, so its status can be read at any
      // time.
      if (!endpointExists(address)) break;
      switch (setup.request) {
        case kGetStatus:
          reply_[0] = 0;  // our endpoints never halt
          reply_[1] = 0;
          sendData(reply_, 2, setup.length);
          return;
        case kClearFeature:
          if (setup.value != kFeatureEndpointHalt) break;
          // Clearing a halt restarts the endpoint's data toggle.
          if (endpointNumber(address) != 0) bus_.resetDataToggle(address);
          sendStatus();
          return;
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  stall();
}

void Device::getDescriptor(const SetupPacket& setup) {
  std::span<const uint8_t> found;
  switch (setup.valueHigh()) {
    case kDescriptorDevice:
      found = descriptors_.device;
      break;
    case kDescriptorConfiguration:
      if (setup.valueLow() == 0) found = descriptors_.configuration;
      break;
    case kDescriptorString:
      found = descriptors_.string(setup.valueLow());
      break;
    default:
      break;  // no device qualifier, BOS or other-speed: a full-speed-only device stalls these
  }
  if (found.empty()) {
    stall();
    return;
  }
  sendData(found.data(), static_cast<uint16_t>(found.size()), setup.length);
}

// Selecting the current value again also tears everything down and rebuilds it, so the function
// starts afresh.
void Device::setConfiguration(uint8_t value) {
  if (configuration_ != 0) {
    configuration_ = 0;
    disableEndpoints();
    function_.deconfigured();
  }
  if (value == 0) return;
  enableEndpoints();
  configuration_ = value;
  // Last, because the function may use its endpoints at once: the serial port calls receive() from
  // configured().
  function_.configured(bus_);
}

void Device::enableEndpoints() {
  const std::span<const uint8_t> config = descriptors_.configuration;
  size_t offset = 0;
  while (offset + 2 <= config.size()) {
    const uint8_t length = config[offset];
    // A length below 2 would stall the walk (zero would loop forever), and one past the end would
    // read outside the block.
    if (length < 2 || offset + length > config.size()) break;
    if (config[offset + 1] == kDescriptorEndpoint && length >= kEndpointDescriptorLength) {
      const uint8_t address = config[offset + kEndpointAddressOffset];
      const uint8_t attributes = config[offset + kEndpointAttributesOffset];
      const uint16_t maxPacket =
          static_cast<uint16_t>(config[offset + kEndpointMaxPacketOffset] |
                                (config[offset + kEndpointMaxPacketOffset + 1] << 8));
      const unsigned number = endpointNumber(address);
      const bool wellFormed = (address & ~(kEndpointDirectionIn | kEndpointNumberMask)) == 0;
      // An endpoint the bus refuses stays out of the masks, so requests naming it stall. The
      // console's endpoints, at offsets 45, 61 and 68, give enabledIn_ 0x06 (0x81 and 0x82) and
      // enabledOut_ 0x04 (0x02).
      if (number != 0 && wellFormed && maxPacket <= kMaxPacketSize &&
          bus_.enableEndpoint(address, attributes & kTransferTypeMask, maxPacket)) {
        (isInEndpoint(address) ? enabledIn_ : enabledOut_) |= static_cast<uint16_t>(1U << number);
      }
    }
    offset += length;
  }
}

void Device::disableEndpoints() {
  bus_.disableEndpoints();
  enabledIn_ = 0;
  enabledOut_ = 0;
}

bool Device::endpointExists(uint8_t address) const {
  if ((address & ~(kEndpointDirectionIn | kEndpointNumberMask)) != 0) return false;
  const unsigned number = endpointNumber(address);
  if (number == 0) return true;
  const uint16_t enabled = isInEndpoint(address) ? enabledIn_ : enabledOut_;
  return (enabled & (1U << number)) != 0;
}

void Device::reply(const SetupPacket& setup, const ControlReply& answer) {
  switch (answer.kind) {
    case ControlReply::Kind::Stall:
      stall();
      return;
    case ControlReply::Kind::Accept:
      if (setup.deviceToHost()) {
        // The host expects a data stage here, so it gets one empty packet before the status stage.
        sendData(nullptr, 0, setup.length);
      } else {
        sendStatus();
      }
      return;
    case ControlReply::Kind::Data:
      if (!setup.deviceToHost()) {
        stall();
        return;
      }
      sendData(answer.data, answer.length, setup.length);
      return;
  }
}

void Device::controlInDone() {
  switch (stage_) {
    case Stage::DataIn:
      // The status stage may start only after the last packet, including a closing empty one, has
      // gone out.
      if (remaining_ > 0 || needsZeroLengthPacket_) {
        sendNextPacket();
      } else {
        receiveStatus();
      }
      return;
    case Stage::StatusIn:
      stage_ = Stage::Idle;
      if (addressPending_) {
        addressPending_ = false;
        bus_.setAddress(pendingAddress_);
      }
      return;
    default:
      return;
  }
}

void Device::controlOutDone(const uint8_t* data, uint16_t length) {
  switch (stage_) {
    case Stage::DataOut: {
      // Bounded by what arrived, what the setup announced and the packet size. A short data stage
      // reaches the function with its real length, so three bytes of line coding are rejected
      // there.
      const uint16_t taken = std::min({length, pending_.length, kMaxPacketSize});
      std::copy_n(data, taken, received_);
      reply(pending_, function_.classRequest(pending_, received_, taken));
      return;
    }
    case Stage::StatusOut:
      stage_ = Stage::Idle;
      return;
    default:
      return;
  }
}

void Device::endpointInDone(uint8_t address) {
  // Drops completions for endpoints that have since been disabled.
  if (endpointExists(address)) function_.sent(address);
}

void Device::endpointOutDone(uint8_t address, const uint8_t* data, uint16_t length) {
  if (endpointExists(address)) function_.received(address, data, length);
}

// Keeps only the pointer, so the data must stay valid and unchanged until the last packet is
// taken.
void Device::sendData(const uint8_t* data, uint16_t length, uint16_t requested) {
  length = std::min(length, requested);
  data_ = data;
  remaining_ = length;
  firstPacket_ = true;
  // A reply shorter than asked for ends with a short packet, so one that fills its last
  // packet exactly needs an empty one after it.
  needsZeroLengthPacket_ = length < requested && length % kMaxPacketSize == 0;
  stage_ = Stage::DataIn;
  sendNextPacket();
}

void Device::sendNextPacket() {
  const uint16_t count = std::min(remaining_, kMaxPacketSize);
  const uint8_t* packet = data_;
  data_ += count;
  remaining_ = static_cast<uint16_t>(remaining_ - count);
  // Cleared once the empty packet is chosen; otherwise controlInDone() would keep sending empty
  // packets and never reach the status stage.
  if (count == 0) needsZeroLengthPacket_ = false;
  const bool first = firstPacket_;
  firstPacket_ = false;
  // `first` marks the start of the data stage, which begins with DATA1 whatever the previous
  // transfer ended on.
  pipe_.dataIn(packet, count, first);
}

void Device::receiveData() {
  // Set before the pipe is called, so that the completion finds the stage it belongs to.
  stage_ = Stage::DataOut;
  pipe_.dataOut();
}

void Device::sendStatus() {
  stage_ = Stage::StatusIn;
  pipe_.statusIn();
}

void Device::receiveStatus() {
  stage_ = Stage::StatusOut;
  pipe_.statusOut();
}

void Device::stall() {
  // Going idle makes controlInDone() and controlOutDone() ignore late completions of the refused
  // transfer; the next SETUP starts afresh.
  stage_ = Stage::Idle;
  pipe_.stall();
}

}  // namespace platform::usb
