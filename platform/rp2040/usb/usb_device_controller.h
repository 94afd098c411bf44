// Device-mode driver of the RP2040's USB controller: attaches to the bus, answers enumeration
// and the standard requests on endpoint 0, sets up the endpoints the configuration descriptor
// names, and moves single packets for one class driver. Interrupt-driven: handleInterrupt()
// is the USBCTRL_IRQ handler's whole body.
#pragma once

#include <cstdint>

#include "descriptor_set.h"
#include "usb_function.h"
#include "usb_standard.h"

namespace platform::rp2040::usb {

class UsbDeviceController final : public EndpointPort {
 public:
  UsbDeviceController(const DescriptorSet& descriptors, UsbFunction& function)
      : descriptors_(descriptors), function_(function) {}

  // Resets the controller, connects to the bus and enables its interrupt. Safe to call again:
  // only the first call does anything.
  void start();
  void handleInterrupt();

  bool send(uint8_t endpointAddress, const uint8_t* data, uint16_t length) override;
  void receive(uint8_t endpointAddress) override;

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
    bool enabled = false;
    bool nextPidIsData1 = false;
    bool busy = false;  // a buffer is handed to the controller
  };

  enum class ControlStage : uint8_t { Idle, DataIn, StatusOut, DataOut, StatusIn };

  void busReset();
  void setupReceived();
  void bufferDone(unsigned endpoint, bool in);
  void endpoint0InDone();
  void endpoint0OutDone();

  void handleStandardRequest(const SetupPacket& setup);
  void handleGetDescriptor(const SetupPacket& setup);
  void setConfiguration(uint8_t value);
  void configureEndpoints();
  void deconfigureEndpoints();
  Endpoint* functionEndpoint(uint8_t address);
  void reply(const SetupPacket& setup, const ControlReply& answer);

  // Endpoint 0 control transfer stages.
  void controlSendData(const uint8_t* data, uint16_t length, uint16_t requested);
  void controlSendNextPacket();
  void controlReceiveData();
  void controlSendStatus();
  void controlReceiveStatus();
  void controlStall();

  void armBuffer(unsigned endpoint, bool in, uint16_t length, bool data1);

  const DescriptorSet& descriptors_;
  UsbFunction& function_;
  bool started_ = false;

  Endpoint endpoints_[kEndpoints][2];  // [number][0: OUT, 1: IN]

  ControlStage stage_ = ControlStage::Idle;
  SetupPacket pendingSetup_{};  // the request whose data stage is arriving
  const uint8_t* controlData_ = nullptr;
  uint16_t controlRemaining_ = 0;
  bool controlNeedsZeroLengthPacket_ = false;
  bool endpoint0NextPidIsData1_ = true;
  uint8_t pendingAddress_ = 0;
  bool addressPending_ = false;
  uint8_t configuration_ = 0;
  uint8_t statusReply_[2] = {};
};

}  // namespace platform::rp2040::usb
