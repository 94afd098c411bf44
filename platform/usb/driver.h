// The line between a USB device controller's driver (which knows one chip's registers and
// packet buffers) and the device layer (which knows the USB protocol and nothing of chips),
// after embassy-usb-driver: a Bus to set up endpoints and the address, a ControlPipe for
// endpoint 0, and the EndpointPort a class driver moves its packets through. The driver reports
// what happened on the bus through DeviceEvents.
#pragma once

#include <cstdint>

#include "function.h"
#include "standard.h"

namespace platform::usb {

class Bus : public EndpointPort {
 public:
  // Makes endpoint `address` (direction bit included, never 0) ready with its transfer type
  // and maximum packet size, data toggle at DATA0. False if the controller cannot take it.
  virtual bool enableEndpoint(uint8_t address, uint8_t transferType, uint16_t maxPacket) = 0;
  // Takes every endpoint but 0 out of service, dropping any packet waiting on one.
  virtual void disableEndpoints() = 0;
  // Restarts an endpoint's data toggle at DATA0 (the host cleared its halt).
  virtual void resetDataToggle(uint8_t address) = 0;
  // Answers at `address` from now on.
  virtual void setAddress(uint8_t address) = 0;

 protected:
  ~Bus() = default;
};

// Endpoint 0. A control transfer is SETUP, an optional data stage of packets, and a status
// stage the other way; the pipe handles the packets and their data toggles.
class ControlPipe {
 public:
  // Queues one data stage packet (at most kMaxPacketSize bytes, copied before this returns)
  // for the host; `first` starts the data stage, so its toggle is DATA1.
  virtual void dataIn(const uint8_t* data, uint16_t length, bool first) = 0;
  // Lets the host send the data stage: one packet of at most kMaxPacketSize bytes.
  virtual void dataOut() = 0;
  // The status stage of a host-to-device request: an empty packet to the host.
  virtual void statusIn() = 0;
  // The status stage of a device-to-host request: the host's empty packet is taken.
  virtual void statusOut() = 0;
  // Refuses the request: both directions answer STALL until the next SETUP.
  virtual void stall() = 0;

 protected:
  ~ControlPipe() = default;
};

// What the controller's driver reports, from its interrupt. After a SETUP, completions on
// endpoint 0 that belonged to the transfer it ended are not reported.
class DeviceEvents {
 public:
  virtual void busReset() = 0;
  virtual void setupReceived(const SetupPacket& setup) = 0;
  // The host took the packet queued with dataIn() or statusIn().
  virtual void controlInDone() = 0;
  // The host sent a packet on endpoint 0 (the data stage, or the empty status packet).
  virtual void controlOutDone(const uint8_t* data, uint16_t length) = 0;
  virtual void endpointInDone(uint8_t address) = 0;
  virtual void endpointOutDone(uint8_t address, const uint8_t* data, uint16_t length) = 0;

 protected:
  ~DeviceEvents() = default;
};

}  // namespace platform::usb
