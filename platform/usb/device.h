// The device layer, after embassy-usb: enumeration and the standard requests on endpoint 0,
// the endpoints the configuration descriptor names, and one class driver behind them. It knows
// no controller: a chip's driver gives it a Bus and a ControlPipe and reports the bus's events
// to it.
#pragma once

#include <cstdint>

#include "descriptor_set.h"
#include "driver.h"
#include "function.h"
#include "standard.h"

namespace platform::usb {

class Device final : public DeviceEvents {
 public:
  Device(const DescriptorSet& descriptors, UsbFunction& function, Bus& bus, ControlPipe& pipe)
      : descriptors_(descriptors), function_(function), bus_(bus), pipe_(pipe) {}

  void busReset() override;
  void setupReceived(const SetupPacket& setup) override;
  void controlInDone() override;
  void controlOutDone(const uint8_t* data, uint16_t length) override;
  void endpointInDone(uint8_t address) override;
  void endpointOutDone(uint8_t address, const uint8_t* data, uint16_t length) override;

  uint8_t configuration() const { return configuration_; }

 private:
  static constexpr unsigned kEndpoints = 16;

  enum class Stage : uint8_t { Idle, DataIn, StatusOut, DataOut, StatusIn };

  void standardRequest(const SetupPacket& setup);
  void classRequest(const SetupPacket& setup);
  void getDescriptor(const SetupPacket& setup);
  void setConfiguration(uint8_t value);
  void enableEndpoints();
  void disableEndpoints();
  bool endpointExists(uint8_t address) const;
  void reply(const SetupPacket& setup, const ControlReply& answer);

  void sendData(const uint8_t* data, uint16_t length, uint16_t requested);
  void sendNextPacket();
  void receiveData();
  void sendStatus();
  void receiveStatus();
  void stall();

  const DescriptorSet& descriptors_;
  UsbFunction& function_;
  Bus& bus_;
  ControlPipe& pipe_;

  uint8_t configuration_ = 0;
  uint16_t enabledIn_ = 0;  // bit n: endpoint n's direction is in service
  uint16_t enabledOut_ = 0;

  Stage stage_ = Stage::Idle;
  SetupPacket pending_{};  // the request being answered
  const uint8_t* data_ = nullptr;
  uint16_t remaining_ = 0;
  bool firstPacket_ = false;
  bool needsZeroLengthPacket_ = false;
  bool addressPending_ = false;
  uint8_t pendingAddress_ = 0;
  uint8_t reply_[2] = {};
  uint8_t received_[kMaxPacketSize] = {};
};

}  // namespace platform::usb
