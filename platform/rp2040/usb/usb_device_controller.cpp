#include "usb_device_controller.h"

#include <algorithm>

#include "../peripheral_reset.h"
#include "../registers/m0plus.h"
#include "../registers/timer.h"
#include "bus_timing.h"
#include "usbctrl_registers.h"

namespace platform::rp2040 {

namespace {

using namespace platform::rp2040::usbctrl;
using usb::kMaxPacketSize;

constexpr unsigned kIn = 1;
constexpr unsigned kOut = 0;

volatile uint8_t* dpram(uint32_t offset) {
  return reinterpret_cast<volatile uint8_t*>(USBCTRL_DPRAM_BASE + offset);
}

// Copies byte by byte through a volatile pointer, so the compiler cannot merge or drop the
// accesses. Neither copy checks bounds; callers limit the length first.
void copyToDpram(uint32_t offset, const uint8_t* data, uint16_t length) {
  volatile uint8_t* target = dpram(offset);
  for (uint16_t i = 0; i < length; ++i) target[i] = data[i];
}

void copyFromDpram(uint32_t offset, uint8_t* data, uint16_t length) {
  const volatile uint8_t* source = dpram(offset);
  for (uint16_t i = 0; i < length; ++i) data[i] = source[i];
}

// Meaningful for an OUT buffer that has completed, when the controller has replaced the armed
// length with the number of bytes received.
uint16_t receivedLength(unsigned endpoint) {
  return static_cast<uint16_t>(BUF_CTRL_LENGTH_0.of(readReg(bufferControl(endpoint, false))));
}

// The low half wraps about every 71 minutes, so times from it are to be compared by unsigned
// subtraction: 0x00000010 - 0xFFFFFFF0 gives 32 us.
uint32_t timerMicroseconds() {
  return readReg(timer::TIMERAWL);
}

// Unrolls into Cycles nop instructions at compile time. A loop would add its own overhead, and the
// empty-looking asm is volatile so that it is not optimised away.
template <uint32_t Cycles>
[[gnu::always_inline]] inline void delayCycles() {
  if constexpr (Cycles > 0) {
    asm volatile("nop" ::: "memory");
    delayCycles<Cycles - 1>();
  }
}

constexpr uint32_t kUsbIrqMask = bit(static_cast<unsigned>(m0plus::Irq::USBCTRL_IRQ));
constexpr uint32_t kEndpoint0Completions = buffStatusBit(0, true) | buffStatusBit(0, false);

// A packet, copied out of the controller's RAM before the device layer sees it.
uint8_t receivedPacket[kMaxPacketSize];

bool newSetupArrived() {
  return (readReg(SIE_STATUS) & SIE_STATUS_SETUP_REC) != 0;
}

struct RegisterWrite {
  RegisterAddress address;
  uint32_t value;
};

// Endpoint 0 answers only the SETUP being handled. One that arrived since (its interrupt still
// to come) has ended that transfer, and whatever is armed for the old one would answer the new
// one's first token: the host sends it a few microseconds after its SETUP, sooner than the
// interrupt may get round to clearing it. So `words` go out only while no newer SETUP has
// arrived, and are taken back if one arrived while they went out. Run from SRAM with interrupts
// masked, so that no flash fetch or other handler widens that window beyond a few cycles.
[[gnu::section(".ram_code.usb_endpoint0"), gnu::noinline, gnu::noclone, gnu::flatten]] bool
writeUnlessNewSetup(const RegisterWrite* words, const RegisterWrite* undo, unsigned count) {
  uint32_t primask;
  asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
  bool written = !newSetupArrived();
  if (written) {
    for (unsigned i = 0; i < count; ++i) writeReg(words[i].address, words[i].value);
    if (newSetupArrived()) {
      for (unsigned i = 0; i < count; ++i) writeReg(undo[i].address, undo[i].value);
      written = false;
    }
  }
  asm volatile("msr primask, %0" ::"r"(primask) : "memory");
  return written;
}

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

// Only the first call has an effect. The events object is kept by pointer and must outlive the
// controller's use. The pull-up comes last because the host may reset the bus and send requests as
// soon as it sees the device.
void UsbDeviceController::start(usb::DeviceEvents& events) {
  if (events_ != nullptr) return;
  events_ = &events;
  nextBufferOffset_ = FIRST_ENDPOINT_BUFFER_OFFSET;

  resetPeripherals(resets::USBCTRL);
  // The buffer control words live in this RAM, so leftovers there could look like armed buffers.
  for (uint32_t offset = 0; offset < DPRAM_SIZE; offset += 4) {
    writeReg(USBCTRL_DPRAM_BASE + offset, 0);
  }
  writeReg(USB_MUXING, USB_MUXING_TO_PHY | USB_MUXING_SOFTCON);
  // Overrides VBUS detection to report power as present, so the controller does not depend on a
  // sensing pin.
  writeReg(USB_PWR, USB_PWR_VBUS_DETECT | USB_PWR_VBUS_DETECT_OVERRIDE_EN);
  writeReg(MAIN_CTRL, MAIN_CTRL_CONTROLLER_EN);  // device mode: HOST_NDEVICE clear
  // Makes each finished endpoint 0 buffer show up in BUFF_STATUS; without it bufferDone would not
  // hear of control packets.
  writeReg(SIE_CTRL, SIE_CTRL_EP0_INT_1BUF);
  // The SOF interrupt times bulk IN arming within the frame (erratum RP2040-E15).
  writeReg(INTE, INT_BUFF_STATUS | INT_BUS_RESET | INT_SETUP_REQ | INT_DEV_SOF);
  m0plus::enableIrq(m0plus::Irq::USBCTRL_IRQ);
  // The pull-up on D+ tells the host a full-speed device is there.
  setBits(SIE_CTRL, SIE_CTRL_PULLUP_EN);
}

// The order matters. A bus reset goes first and wipes old completions before BUFF_STATUS is read.
// The start of frame precedes the completions, so a send made from an event sees a fresh frame
// time. The SETUP goes last, after the completions that came before it have been reported.
void UsbDeviceController::handleInterrupt() {
  const uint32_t status = readReg(INTS);
  if (status & INT_BUS_RESET) busReset();
  if (status & INT_DEV_SOF) startOfFrame();
  if (status & INT_BUFF_STATUS) {
    uint32_t done = readReg(BUFF_STATUS);
    // Clears exactly the bits just read, before handling them. A buffer that an event rearms may
    // finish during the loop, and its bit then stays set for the next interrupt instead of being
    // erased.
    writeReg(BUFF_STATUS, done);
    // An endpoint 0 completion taken together with a SETUP belongs to the transfer the SETUP
    // has ended: the host has moved on, whatever the controller thinks it delivered.
    if (status & INT_SETUP_REQ) done &= ~kEndpoint0Completions;
    for (unsigned endpoint = 0; endpoint < kEndpoints; ++endpoint) {
      if (done & buffStatusBit(endpoint, true)) bufferDone(endpoint, true);
      if (done & buffStatusBit(endpoint, false)) bufferDone(endpoint, false);
    }
  }
  if (status & INT_SETUP_REQ) setupReceived();
}

// Returns the device to the unconfigured state that USB requires after a reset: address 0 and only
// endpoint 0 usable. The hardware and endpoint state are cleaned up before the event, so the
// receiver starts from an empty controller.
void UsbDeviceController::busReset() {
  writeReg(SIE_STATUS, SIE_STATUS_BUS_RESET);
  writeReg(ADDR_ENDP, 0);
  clearEndpoint0Buffers();
  disableEndpoints();
  writeReg(BUFF_STATUS, ~0U);
  endpoint0NextPidIsData1_ = true;
  sofSeen_ = false;  // frames start again after the reset
  events_->busReset();
}

void UsbDeviceController::startOfFrame() {
  (void)readReg(SOF_RD);  // acknowledges the interrupt
  lastSofMicroseconds_ = timerMicroseconds();
  sofSeen_ = true;
  // Releases the bulk IN packets that send prepared but held back. Their data, length and PID are
  // already in place, so only AVAILABLE is missing.
  for (unsigned number = 1; number < kEndpoints; ++number) {
    Endpoint& endpoint = endpoints_[number][kIn];
    if (!endpoint.deferred) continue;
    endpoint.deferred = false;
    makeAvailable(number, true);
  }
}

void UsbDeviceController::setupReceived() {
  writeReg(SIE_STATUS, SIE_STATUS_SETUP_REC);
  // A SETUP clears only EP_STALL_ARM: a buffer armed for the transfer it ended would still
  // answer the new one.
  clearEndpoint0Buffers();
  uint8_t raw[8];
  copyFromDpram(SETUP_PACKET - USBCTRL_DPRAM_BASE, raw, sizeof raw);
  // The first packet after a SETUP is DATA1, whatever the previous transfer ended with.
  endpoint0NextPidIsData1_ = true;
  events_->setupReceived(usb::SetupPacket::parse(raw));
}

// Withdraws both endpoint 0 buffers and undoes an earlier stall, so the next control transfer
// starts with nothing armed.
void UsbDeviceController::clearEndpoint0Buffers() {
  writeReg(bufferControl(0, true), 0);
  writeReg(bufferControl(0, false), 0);
  clearBits(EP_STALL_ARM, EP_STALL_ARM_EP0_IN | EP_STALL_ARM_EP0_OUT);
  endpoints_[0][kIn].busy = false;
  endpoints_[0][kOut].busy = false;
}

void UsbDeviceController::bufferDone(unsigned endpoint, bool in) {
  Endpoint& state = endpoints_[endpoint][in ? kIn : kOut];
  // Cleared before the event is raised, so the receiver can queue the next packet on the same
  // endpoint from inside its handler.
  state.busy = false;
  if (endpoint == 0) {
    if (in) {
      events_->controlInDone();
      return;
    }
    // The reported length is capped at the size of receivedPacket. That buffer is shared by the
    // OUT endpoints, so the receiver must use or copy the data before the event returns.
    const uint16_t length = std::min(receivedLength(0), kMaxPacketSize);
    copyFromDpram(EP0_BUFFER_OFFSET, receivedPacket, length);
    events_->controlOutDone(receivedPacket, length);
    return;
  }
  // An earlier event in the same pass may have disabled the endpoint, and its completion is then
  // dropped.
  if (!state.enabled) return;
  const uint8_t address = static_cast<uint8_t>(endpoint | (in ? usb::kEndpointDirectionIn : 0));
  if (in) {
    events_->endpointInDone(address);
    return;
  }
  const uint16_t length = std::min<uint16_t>(receivedLength(endpoint), state.maxPacket);
  copyFromDpram(state.bufferOffset, receivedPacket, length);
  events_->endpointOutDone(address, receivedPacket, length);
}

// --- Endpoint 0 -------------------------------------------------------------------------------

void UsbDeviceController::dataIn(const uint8_t* data, uint16_t length, bool first) {
  if (first) endpoint0NextPidIsData1_ = true;
  length = std::min(length, kMaxPacketSize);
  if (length > 0) copyToDpram(EP0_BUFFER_OFFSET, data, length);
  armBuffer(0, true, length, endpoint0NextPidIsData1_);
  endpoint0NextPidIsData1_ = !endpoint0NextPidIsData1_;
}

// Arms with DATA1, the PID of the first packet in a data stage.
void UsbDeviceController::dataOut() {
  armBuffer(0, false, kMaxPacketSize, true);
}

// A status stage is an empty DATA1 packet in the direction opposite to the data stage.
void UsbDeviceController::statusIn() {
  armBuffer(0, true, 0, true);
}

void UsbDeviceController::statusOut() {
  armBuffer(0, false, 0, true);
}

void UsbDeviceController::stall() {
  // The controller answers STALL on endpoint 0 only while EP_STALL_ARM says so too.
  constexpr uint32_t kBothArms = EP_STALL_ARM_EP0_IN | EP_STALL_ARM_EP0_OUT;
  const RegisterWrite stalling[] = {{EP_STALL_ARM + kAliasSet, kBothArms},
                                    {bufferControl(0, true), BUF_CTRL_STALL},
                                    {bufferControl(0, false), BUF_CTRL_STALL}};
  const RegisterWrite undo[] = {{EP_STALL_ARM + kAliasClear, kBothArms},
                                {bufferControl(0, true), 0},
                                {bufferControl(0, false), 0}};
  writeUnlessNewSetup(stalling, undo, 3);
}

// --- The other endpoints ----------------------------------------------------------------------

bool UsbDeviceController::enableEndpoint(uint8_t address, uint8_t transferType,
                                         uint16_t maxPacket) {
  const unsigned number = usb::endpointNumber(address);
  if (number == 0 || maxPacket > kMaxPacketSize) return false;
  const bool in = usb::isInEndpoint(address);
  Endpoint& endpoint = endpoints_[number][in ? kIn : kOut];
  const uint32_t bufferSize =
      (maxPacket + BUFFER_ALIGNMENT - 1) / BUFFER_ALIGNMENT * BUFFER_ALIGNMENT;
  if (endpoint.enabled || nextBufferOffset_ + bufferSize > DPRAM_SIZE) return false;
  endpoint = {.bufferOffset = static_cast<uint16_t>(nextBufferOffset_),
              .maxPacket = maxPacket,
              .transferType = transferType,
              .enabled = true};
  // Cleared before the endpoint is enabled, so the controller does not act on an old buffer word.
  writeReg(bufferControl(number, in), 0);
  writeReg(epControl(number, in), EP_CTRL_ENABLE | EP_CTRL_INTERRUPT_PER_BUFF |
                                      EP_CTRL_ENDPOINT_TYPE(transferType) |
                                      EP_CTRL_BUFFER_ADDRESS(nextBufferOffset_));
  nextBufferOffset_ += bufferSize;
  return true;
}

void UsbDeviceController::disableEndpoints() {
  for (unsigned number = 1; number < kEndpoints; ++number) {
    for (unsigned direction : {kOut, kIn}) {
      Endpoint& endpoint = endpoints_[number][direction];
      if (!endpoint.enabled) continue;
      writeReg(epControl(number, direction == kIn), 0);
      writeReg(bufferControl(number, direction == kIn), 0);
      endpoint = Endpoint{};
    }
  }
  nextBufferOffset_ = FIRST_ENDPOINT_BUFFER_OFFSET;
}

// Makes the next packet DATA0. A buffer already armed keeps the PID written into its control word.
void UsbDeviceController::resetDataToggle(uint8_t address) {
  if (Endpoint* endpoint = functionEndpoint(address)) endpoint->nextPidIsData1 = false;
}

// USB has the device answer the status stage of SET_ADDRESS at the old address, so call this only
// once that stage is complete.
void UsbDeviceController::setAddress(uint8_t address) {
  writeReg(ADDR_ENDP, ADDR_ENDP_ADDRESS(address));
}

// Gives null for endpoint 0, for an address with reserved bits set and for an endpoint that is not
// enabled, so callers need one check for all three.
UsbDeviceController::Endpoint* UsbDeviceController::functionEndpoint(uint8_t address) {
  const unsigned number = usb::endpointNumber(address);
  if (number == 0 || (address & ~(usb::kEndpointDirectionIn | usb::kEndpointNumberMask)) != 0) {
    return nullptr;
  }
  Endpoint& endpoint = endpoints_[number][usb::isInEndpoint(address) ? kIn : kOut];
  return endpoint.enabled ? &endpoint : nullptr;
}

bool UsbDeviceController::bulkInMayBeArmedNow() const {
  // A SOF not yet taken means a frame began at a moment not yet known: its handler arms.
  if (!sofSeen_ || (readReg(INTR) & INT_DEV_SOF) != 0) return false;
  // The arming window is the first 1000 - 200 - 50 = 750 us of a frame. With 2300 us since the
  // last SOF the position is 300 and arming is allowed; at 800 it is not.
  return bulkInArmingAllowed(timerMicroseconds() - lastSofMicroseconds_);
}

// Queues one packet and returns false, changing nothing, if the endpoint is unusable, still busy
// or too small for the length. The data is copied at once, so the caller may reuse its memory. A
// bulk packet outside the arming window is fully prepared but withheld until startOfFrame makes it
// available; true therefore means accepted, not sent.
bool UsbDeviceController::send(uint8_t endpointAddress, const uint8_t* data, uint16_t length) {
  if (!usb::isInEndpoint(endpointAddress)) return false;
  Endpoint* endpoint = functionEndpoint(endpointAddress);
  if (endpoint == nullptr || endpoint->busy || length > endpoint->maxPacket) return false;
  const unsigned number = usb::endpointNumber(endpointAddress);
  if (length > 0) copyToDpram(endpoint->bufferOffset, data, length);
  if (endpoint->transferType == usb::kTransferBulk && !bulkInMayBeArmedNow()) {
    writeBufferControl(number, true, length, endpoint->nextPidIsData1);
    endpoint->deferred = true;
  } else {
    armBuffer(number, true, length, endpoint->nextPidIsData1);
  }
  endpoint->nextPidIsData1 = !endpoint->nextPidIsData1;
  endpoint->busy = true;
  return true;
}

// Arms one OUT packet and does nothing if the endpoint is already armed. Reception stops after
// each packet until this is called again, which lets the receiver hold the host off.
void UsbDeviceController::receive(uint8_t endpointAddress) {
  if (usb::isInEndpoint(endpointAddress)) return;
  Endpoint* endpoint = functionEndpoint(endpointAddress);
  if (endpoint == nullptr || endpoint->busy) return;
  armBuffer(usb::endpointNumber(endpointAddress), false, endpoint->maxPacket,
            endpoint->nextPidIsData1);
  endpoint->nextPidIsData1 = !endpoint->nextPidIsData1;
}

// --- Buffer control ---------------------------------------------------------------------------

void UsbDeviceController::writeBufferControl(unsigned endpoint, bool in, uint16_t length,
                                             bool data1) {
  endpoints_[endpoint][in ? kIn : kOut].busy = true;
  writeReg(bufferControl(endpoint, in), BUF_CTRL_LENGTH_0(length) |
                                            (data1 ? BUF_CTRL_DATA_PID_0 : 0) |
                                            (in ? BUF_CTRL_FULL_0 : 0));
}

// Reads the word back to keep its length and PID, so writeBufferControl must have run first.
void UsbDeviceController::makeAvailable(unsigned endpoint, bool in) {
  const RegisterAddress address = bufferControl(endpoint, in);
  writeReg(address, readReg(address) | BUF_CTRL_AVAILABLE_0);
}

void UsbDeviceController::armBuffer(unsigned endpoint, bool in, uint16_t length, bool data1) {
  writeBufferControl(endpoint, in, length, data1);
  // The controller runs on clk_usb: AVAILABLE may reach it only once the rest of the word
  // has, so it goes in a second write at least one clk_usb period later.
  delayCycles<kAvailableDelayCycles>();
  if (endpoint != 0) {
    makeAvailable(endpoint, in);
    return;
  }
  const RegisterAddress address = bufferControl(0, in);
  const uint32_t word = readReg(address);
  const RegisterWrite available = {address, word | BUF_CTRL_AVAILABLE_0};
  const RegisterWrite undo = {address, 0};
  if (!writeUnlessNewSetup(&available, &undo, 1)) {
    endpoints_[0][in ? kIn : kOut].busy = false;
  }
}

}  // namespace platform::rp2040
