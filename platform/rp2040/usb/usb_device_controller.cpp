#include "usb_device_controller.h"

#include <algorithm>

#include "../peripheral_reset.h"
#include "../registers/m0plus.h"
#include "usbctrl_registers.h"

namespace platform::rp2040::usb {

namespace {

using namespace platform::rp2040::usbctrl;

constexpr unsigned kIn = 1;
constexpr unsigned kOut = 0;

volatile uint8_t* dpram(uint32_t offset) {
  return reinterpret_cast<volatile uint8_t*>(USBCTRL_DPRAM_BASE + offset);
}

void copyToDpram(uint32_t offset, const uint8_t* data, uint16_t length) {
  volatile uint8_t* target = dpram(offset);
  for (uint16_t i = 0; i < length; ++i) target[i] = data[i];
}

void copyFromDpram(uint32_t offset, uint8_t* data, uint16_t length) {
  const volatile uint8_t* source = dpram(offset);
  for (uint16_t i = 0; i < length; ++i) data[i] = source[i];
}

uint16_t receivedLength(unsigned endpoint) {
  return static_cast<uint16_t>(BUF_CTRL_LENGTH_0.of(readReg(bufferControl(endpoint, false))));
}

constexpr uint32_t kUsbIrqMask = bit(static_cast<unsigned>(m0plus::Irq::USBCTRL_IRQ));

// Room for the data stage of a host-to-device control request.
uint8_t controlOutData[kMaxPacketSize];
// An OUT packet, copied out of the controller's RAM before the class driver sees it.
uint8_t receivedPacket[kMaxPacketSize];

}  // namespace

UsbDeviceController::InterruptGuard::InterruptGuard() {
  writeReg(m0plus::NVIC_ICER, kUsbIrqMask);
  // The mask must take hold before the guarded code runs.
  asm volatile("dsb\n\tisb" ::: "memory");
}

UsbDeviceController::InterruptGuard::~InterruptGuard() {
  // Enabling only: an interrupt that became pending meanwhile is taken now, not lost.
  asm volatile("" ::: "memory");
  writeReg(m0plus::NVIC_ISER, kUsbIrqMask);
}

void UsbDeviceController::start() {
  if (started_) return;
  started_ = true;

  resetPeripherals(resets::USBCTRL);
  for (uint32_t offset = 0; offset < DPRAM_SIZE; offset += 4) {
    writeReg(USBCTRL_DPRAM_BASE + offset, 0);
  }
  writeReg(USB_MUXING, USB_MUXING_TO_PHY | USB_MUXING_SOFTCON);
  writeReg(USB_PWR, USB_PWR_VBUS_DETECT | USB_PWR_VBUS_DETECT_OVERRIDE_EN);
  writeReg(MAIN_CTRL, MAIN_CTRL_CONTROLLER_EN);  // device mode: HOST_NDEVICE clear
  writeReg(SIE_CTRL, SIE_CTRL_EP0_INT_1BUF);
  writeReg(INTE, INT_BUFF_STATUS | INT_BUS_RESET | INT_SETUP_REQ);
  m0plus::enableIrq(m0plus::Irq::USBCTRL_IRQ);
  // The pull-up on D+ tells the host a full-speed device is there.
  setBits(SIE_CTRL, SIE_CTRL_PULLUP_EN);
}

void UsbDeviceController::handleInterrupt() {
  const uint32_t status = readReg(INTS);
  // A reset voids whatever was under way; completions that precede a new SETUP belong to the
  // transfer before it, so they are handled before the SETUP starts a new one.
  if (status & INT_BUS_RESET) busReset();
  if (status & INT_BUFF_STATUS) {
    const uint32_t done = readReg(BUFF_STATUS);
    writeReg(BUFF_STATUS, done);
    for (unsigned endpoint = 0; endpoint < kEndpoints; ++endpoint) {
      if (done & buffStatusBit(endpoint, true)) bufferDone(endpoint, true);
      if (done & buffStatusBit(endpoint, false)) bufferDone(endpoint, false);
    }
  }
  if (status & INT_SETUP_REQ) setupReceived();
}

void UsbDeviceController::busReset() {
  writeReg(SIE_STATUS, SIE_STATUS_BUS_RESET);
  writeReg(ADDR_ENDP, 0);
  writeReg(BUFF_STATUS, ~0U);
  addressPending_ = false;
  stage_ = ControlStage::Idle;
  endpoints_[0][kIn].busy = false;
  endpoints_[0][kOut].busy = false;
  deconfigureEndpoints();
  configuration_ = 0;
  function_.deconfigured();
}

void UsbDeviceController::setupReceived() {
  writeReg(SIE_STATUS, SIE_STATUS_SETUP_REC);
  uint8_t raw[8];
  copyFromDpram(SETUP_PACKET - USBCTRL_DPRAM_BASE, raw, sizeof raw);
  const SetupPacket setup = SetupPacket::parse(raw);

  // A SETUP ends any control transfer still under way.
  stage_ = ControlStage::Idle;
  addressPending_ = false;
  endpoint0NextPidIsData1_ = true;
  endpoints_[0][kIn].busy = false;
  endpoints_[0][kOut].busy = false;

  switch (setup.type()) {
    case kRequestTypeStandard:
      handleStandardRequest(setup);
      return;
    case kRequestTypeClass:
      // Class requests belong to an interface; some hosts address them to the device with the
      // interface number still in wIndex, which the function checks either way.
      if (configuration_ == 0) break;
      if (setup.recipient() != kRecipientInterface && setup.recipient() != kRecipientDevice) {
        break;
      }
      if (!setup.deviceToHost() && setup.length > 0) {
        if (setup.length > kMaxPacketSize) break;
        pendingSetup_ = setup;
        controlReceiveData();
        return;
      }
      reply(setup, function_.classRequest(setup, nullptr, 0));
      return;
    default:
      break;
  }
  controlStall();
}

void UsbDeviceController::handleStandardRequest(const SetupPacket& setup) {
  const bool configured = configuration_ != 0;
  switch (setup.recipient()) {
    case kRecipientDevice:
      switch (setup.request) {
        case kGetStatus:
          statusReply_[0] = 0;  // bus-powered, no remote wake-up
          statusReply_[1] = 0;
          controlSendData(statusReply_, 2, setup.length);
          return;
        case kSetAddress:
          // Takes effect only once the status stage has gone out at the old address.
          pendingAddress_ = static_cast<uint8_t>(ADDR_ENDP_ADDRESS(setup.value));
          addressPending_ = true;
          controlSendStatus();
          return;
        case kGetDescriptor:
          handleGetDescriptor(setup);
          return;
        case kGetConfiguration:
          statusReply_[0] = configuration_;
          controlSendData(statusReply_, 1, setup.length);
          return;
        case kSetConfiguration:
          if (setup.value != 0 && setup.value != descriptors_.configuration[5]) break;
          setConfiguration(static_cast<uint8_t>(setup.value));
          controlSendStatus();
          return;
        default:
          break;
      }
      break;
    case kRecipientInterface:
      if (!configured) break;
      switch (setup.request) {
        case kGetStatus:
          statusReply_[0] = 0;
          statusReply_[1] = 0;
          controlSendData(statusReply_, 2, setup.length);
          return;
        case kGetInterface:
          statusReply_[0] = 0;  // every interface has only its default setting
          controlSendData(statusReply_, 1, setup.length);
          return;
        case kSetInterface:
          if (setup.value != 0) break;
          controlSendStatus();
          return;
        default:
          break;
      }
      break;
    case kRecipientEndpoint: {
      const uint8_t address = static_cast<uint8_t>(setup.index);
      Endpoint* endpoint =
          endpointNumber(address) == 0 ? &endpoints_[0][kIn] : functionEndpoint(address);
      if (endpoint == nullptr) break;
      switch (setup.request) {
        case kGetStatus:
          statusReply_[0] = 0;  // our endpoints never halt
          statusReply_[1] = 0;
          controlSendData(statusReply_, 2, setup.length);
          return;
        case kClearFeature:
          if (setup.value != kFeatureEndpointHalt) break;
          // Clearing a halt restarts the endpoint's data toggle.
          if (endpointNumber(address) != 0) endpoint->nextPidIsData1 = false;
          controlSendStatus();
          return;
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  controlStall();
}

void UsbDeviceController::handleGetDescriptor(const SetupPacket& setup) {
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
    controlStall();
    return;
  }
  controlSendData(found.data(), static_cast<uint16_t>(found.size()), setup.length);
}

void UsbDeviceController::setConfiguration(uint8_t value) {
  if (configuration_ != 0) {
    deconfigureEndpoints();
    configuration_ = 0;
    function_.deconfigured();
  }
  if (value == 0) return;
  configureEndpoints();
  configuration_ = value;
  function_.configured(*this);
}

void UsbDeviceController::configureEndpoints() {
  const std::span<const uint8_t> config = descriptors_.configuration;
  uint32_t nextBuffer = FIRST_ENDPOINT_BUFFER_OFFSET;
  size_t offset = 0;
  while (offset + 2 <= config.size()) {
    const uint8_t length = config[offset];
    if (length < 2 || offset + length > config.size()) break;
    if (config[offset + 1] == kDescriptorEndpoint && length >= 7) {
      const uint8_t address = config[offset + 2];
      const uint8_t attributes = config[offset + 3];
      const uint16_t maxPacket =
          static_cast<uint16_t>(config[offset + 4] | (config[offset + 5] << 8));
      const unsigned number = endpointNumber(address);
      const uint32_t bufferSize =
          (maxPacket + BUFFER_ALIGNMENT - 1) / BUFFER_ALIGNMENT * BUFFER_ALIGNMENT;
      if (number != 0 && maxPacket <= kMaxPacketSize && nextBuffer + bufferSize <= DPRAM_SIZE) {
        const bool in = isInEndpoint(address);
        Endpoint& endpoint = endpoints_[number][in ? kIn : kOut];
        endpoint = {static_cast<uint16_t>(nextBuffer), maxPacket, true, false, false};
        writeReg(bufferControl(number, in), 0);
        writeReg(epControl(number, in), EP_CTRL_ENABLE | EP_CTRL_INTERRUPT_PER_BUFF |
                                            EP_CTRL_ENDPOINT_TYPE(attributes & kTransferTypeMask) |
                                            EP_CTRL_BUFFER_ADDRESS(nextBuffer));
        nextBuffer += bufferSize;
      }
    }
    offset += length;
  }
}

void UsbDeviceController::deconfigureEndpoints() {
  for (unsigned number = 1; number < kEndpoints; ++number) {
    for (unsigned direction : {kOut, kIn}) {
      Endpoint& endpoint = endpoints_[number][direction];
      if (!endpoint.enabled) continue;
      writeReg(epControl(number, direction == kIn), 0);
      writeReg(bufferControl(number, direction == kIn), 0);
      endpoint = Endpoint{};
    }
  }
}

UsbDeviceController::Endpoint* UsbDeviceController::functionEndpoint(uint8_t address) {
  const unsigned number = endpointNumber(address);
  if (number == 0 || (address & ~(kEndpointDirectionIn | kEndpointNumberMask)) != 0) {
    return nullptr;
  }
  Endpoint& endpoint = endpoints_[number][isInEndpoint(address) ? kIn : kOut];
  return endpoint.enabled ? &endpoint : nullptr;
}

void UsbDeviceController::reply(const SetupPacket& setup, const ControlReply& answer) {
  switch (answer.kind) {
    case ControlReply::Kind::Stall:
      controlStall();
      return;
    case ControlReply::Kind::Accept:
      if (setup.deviceToHost()) {
        controlSendData(nullptr, 0, setup.length);
      } else {
        controlSendStatus();
      }
      return;
    case ControlReply::Kind::Data:
      if (!setup.deviceToHost()) {
        controlStall();
        return;
      }
      controlSendData(answer.data, answer.length, setup.length);
      return;
  }
}

void UsbDeviceController::bufferDone(unsigned endpoint, bool in) {
  Endpoint& state = endpoints_[endpoint][in ? kIn : kOut];
  state.busy = false;
  if (endpoint == 0) {
    if (in) {
      endpoint0InDone();
    } else {
      endpoint0OutDone();
    }
    return;
  }
  if (!state.enabled) return;
  const uint8_t address = static_cast<uint8_t>(endpoint | (in ? kEndpointDirectionIn : 0));
  if (in) {
    function_.sent(address);
    return;
  }
  const uint16_t length = std::min<uint16_t>(receivedLength(endpoint), state.maxPacket);
  copyFromDpram(state.bufferOffset, receivedPacket, length);
  function_.received(address, receivedPacket, length);
}

void UsbDeviceController::endpoint0InDone() {
  switch (stage_) {
    case ControlStage::DataIn:
      if (controlRemaining_ > 0 || controlNeedsZeroLengthPacket_) {
        controlSendNextPacket();
      } else {
        controlReceiveStatus();
      }
      return;
    case ControlStage::StatusIn:
      stage_ = ControlStage::Idle;
      if (addressPending_) {
        addressPending_ = false;
        writeReg(ADDR_ENDP, ADDR_ENDP_ADDRESS(pendingAddress_));
      }
      return;
    default:
      return;  // left over from a transfer a SETUP has ended
  }
}

void UsbDeviceController::endpoint0OutDone() {
  switch (stage_) {
    case ControlStage::DataOut: {
      const uint16_t length =
          std::min<uint16_t>(receivedLength(0), std::min(pendingSetup_.length, kMaxPacketSize));
      copyFromDpram(EP0_BUFFER_OFFSET, controlOutData, length);
      reply(pendingSetup_, function_.classRequest(pendingSetup_, controlOutData, length));
      return;
    }
    case ControlStage::StatusOut:
      stage_ = ControlStage::Idle;
      return;
    default:
      return;
  }
}

void UsbDeviceController::controlSendData(const uint8_t* data, uint16_t length,
                                          uint16_t requested) {
  length = std::min(length, requested);
  controlData_ = data;
  controlRemaining_ = length;
  // A reply shorter than asked for ends with a short packet, so one that fills its last
  // packet exactly needs an empty one after it.
  controlNeedsZeroLengthPacket_ = length < requested && length % kMaxPacketSize == 0;
  stage_ = ControlStage::DataIn;
  controlSendNextPacket();
}

void UsbDeviceController::controlSendNextPacket() {
  const uint16_t count = std::min(controlRemaining_, kMaxPacketSize);
  if (count > 0) copyToDpram(EP0_BUFFER_OFFSET, controlData_, count);
  controlData_ += count;
  controlRemaining_ = static_cast<uint16_t>(controlRemaining_ - count);
  if (count == 0) controlNeedsZeroLengthPacket_ = false;
  armBuffer(0, true, count, endpoint0NextPidIsData1_);
  endpoint0NextPidIsData1_ = !endpoint0NextPidIsData1_;
}

void UsbDeviceController::controlReceiveData() {
  stage_ = ControlStage::DataOut;
  armBuffer(0, false, kMaxPacketSize, true);
}

void UsbDeviceController::controlSendStatus() {
  stage_ = ControlStage::StatusIn;
  armBuffer(0, true, 0, true);
}

void UsbDeviceController::controlReceiveStatus() {
  stage_ = ControlStage::StatusOut;
  armBuffer(0, false, 0, true);
}

void UsbDeviceController::controlStall() {
  stage_ = ControlStage::Idle;
  setBits(EP_STALL_ARM, EP_STALL_ARM_EP0_IN | EP_STALL_ARM_EP0_OUT);
  writeReg(bufferControl(0, true), BUF_CTRL_STALL);
  writeReg(bufferControl(0, false), BUF_CTRL_STALL);
}

bool UsbDeviceController::send(uint8_t endpointAddress, const uint8_t* data, uint16_t length) {
  if (!isInEndpoint(endpointAddress)) return false;
  Endpoint* endpoint = functionEndpoint(endpointAddress);
  if (endpoint == nullptr || endpoint->busy || length > endpoint->maxPacket) return false;
  if (length > 0) copyToDpram(endpoint->bufferOffset, data, length);
  armBuffer(endpointNumber(endpointAddress), true, length, endpoint->nextPidIsData1);
  endpoint->nextPidIsData1 = !endpoint->nextPidIsData1;
  endpoint->busy = true;
  return true;
}

void UsbDeviceController::receive(uint8_t endpointAddress) {
  if (isInEndpoint(endpointAddress)) return;
  Endpoint* endpoint = functionEndpoint(endpointAddress);
  if (endpoint == nullptr || endpoint->busy) return;
  armBuffer(endpointNumber(endpointAddress), false, endpoint->maxPacket, endpoint->nextPidIsData1);
  endpoint->nextPidIsData1 = !endpoint->nextPidIsData1;
  endpoint->busy = true;
}

void UsbDeviceController::armBuffer(unsigned endpoint, bool in, uint16_t length, bool data1) {
  endpoints_[endpoint][in ? kIn : kOut].busy = true;
  const uint32_t control =
      BUF_CTRL_LENGTH_0(length) | (data1 ? BUF_CTRL_DATA_PID_0 : 0) | (in ? BUF_CTRL_FULL_0 : 0);
  const RegisterAddress address = bufferControl(endpoint, in);
  writeReg(address, control);
  // The controller runs on the slower 48 MHz clock: AVAILABLE must reach it only after the
  // rest of the word has, so it goes in a separate write a few cycles later.
  asm volatile("nop\n\tnop\n\tnop" ::: "memory");
  writeReg(address, control | BUF_CTRL_AVAILABLE_0);
}

}  // namespace platform::rp2040::usb
