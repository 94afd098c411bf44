// The line between the device layer and a class driver (which knows a USB class and nothing of
// controllers). The device layer runs enumeration and the standard requests; it hands class
// requests and the function's own endpoints to the class driver.
#pragma once

#include <cstdint>

#include "standard.h"

namespace platform::usb {

// What a class driver may ask of the function's endpoints once the host has configured them.
class EndpointPort {
 public:
  // Queues one packet (at most the endpoint's maximum size, which may be 0 bytes) on an IN
  // endpoint; the bytes are copied before this returns. False if a packet is already waiting
  // or the endpoint is not configured.
  virtual bool send(uint8_t endpointAddress, const uint8_t* data, uint16_t length) = 0;
  // Lets the host deliver one packet to an OUT endpoint.
  virtual void receive(uint8_t endpointAddress) = 0;

 protected:
  ~EndpointPort() = default;
};

// The answer to a control request.
struct ControlReply {
  enum class Kind : uint8_t { Stall, Accept, Data };
  Kind kind;
  const uint8_t* data = nullptr;  // Kind::Data: bytes for the data stage, truncated to wLength
  uint16_t length = 0;

  static ControlReply stall() { return {Kind::Stall}; }
  static ControlReply accept() { return {Kind::Accept}; }
  static ControlReply withData(const uint8_t* bytes, uint16_t count) {
    return {Kind::Data, bytes, count};
  }
};

// A class driver. Every callback runs in the USB controller's interrupt context.
class UsbFunction {
 public:
  // The host chose the configuration: the endpoints are ready and `port` may be used.
  virtual void configured(EndpointPort& port) = 0;
  // A bus reset or SET_CONFIGURATION 0: the port is gone until the next configured().
  virtual void deconfigured() = 0;
  // A class request to one of the function's interfaces. For a host-to-device request with a
  // data stage, `data` holds what the host sent (at most 64 bytes) and the call comes when it
  // has arrived.
  virtual ControlReply classRequest(const SetupPacket& setup, const uint8_t* data,
                                    uint16_t length) = 0;
  // The host took the packet queued on an IN endpoint.
  virtual void sent(uint8_t endpointAddress) = 0;
  // The host delivered a packet to an OUT endpoint.
  virtual void received(uint8_t endpointAddress, const uint8_t* data, uint16_t length) = 0;

 protected:
  ~UsbFunction() = default;
};

}  // namespace platform::usb
