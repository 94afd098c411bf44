// Device-mode driver of the RP2040's USB controller: its dual-port RAM, buffer control words,
// endpoint 0's data toggles and the chip's errata. What the packets mean is the device
// layer's business (platform/usb): this driver gives it a Bus and a ControlPipe and reports
// the bus's events. Interrupt-driven: handleInterrupt() is the USBCTRL_IRQ handler's whole
// body.
#pragma once

#include <cstdint>

#include "driver.h"

namespace platform::rp2040 {

class UsbDeviceController final : public usb::Bus, public usb::ControlPipe {
 public:
  // Resets the controller, connects to the bus and enables its interrupt; `events` hears
  // from the bus from then on. Safe to call again: only the first call does anything.
  void start(usb::DeviceEvents& events);
  void handleInterrupt();

  // usb::Bus
  bool enableEndpoint(uint8_t address, uint8_t transferType, uint16_t maxPacket) override;
  void disableEndpoints() override;
  void resetDataToggle(uint8_t address) override;
  void setAddress(uint8_t address) override;
  bool send(uint8_t endpointAddress, const uint8_t* data, uint16_t length) override;
  void receive(uint8_t endpointAddress) override;

  // usb::ControlPipe
  void dataIn(const uint8_t* data, uint16_t length, bool first) override;
  void dataOut() override;
  void statusIn() override;
  void statusOut() override;
  void stall() override;

  // Holds off the controller's interrupt while it lives: how code outside the interrupt
  // touches state the interrupt also touches.
  class InterruptGuard {
   public:
    InterruptGuard();
    ~InterruptGuard();
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;
  };

 private:
  static constexpr unsigned kEndpoints = 16;

  struct Endpoint {
    uint16_t bufferOffset = 0;
    uint16_t maxPacket = 0;
    uint8_t transferType = 0;
    bool enabled = false;
    bool nextPidIsData1 = false;
    bool busy = false;      // a buffer is handed to the controller, or waits for the next SOF
    bool deferred = false;  // written without AVAILABLE, to be made available at the next SOF
  };

  void busReset();
  void startOfFrame();
  void setupReceived();
  void bufferDone(unsigned endpoint, bool in);
  void clearEndpoint0Buffers();
  bool bulkInMayBeArmedNow() const;

  Endpoint* functionEndpoint(uint8_t address);
  void writeBufferControl(unsigned endpoint, bool in, uint16_t length, bool data1);
  void makeAvailable(unsigned endpoint, bool in);
  void armBuffer(unsigned endpoint, bool in, uint16_t length, bool data1);

  usb::DeviceEvents* events_ = nullptr;
  Endpoint endpoints_[kEndpoints][2];  // [number][0: OUT, 1: IN]
  uint32_t nextBufferOffset_ = 0;
  bool endpoint0NextPidIsData1_ = true;
  bool sofSeen_ = false;
  uint32_t lastSofMicroseconds_ = 0;
};

}  // namespace platform::rp2040
