// What setting up the module needs of the board: the UART at a chosen baud, the KEY line, the
// link-state line and a clock to wait on. The chip implements it on UART1, sleeping through
// every wait; host tests on a script.
//
// A remote device may connect whenever the module is in data mode, and it sends at once. Once
// STATE is high, whatever the UART holds is the remote's: no wait reads it and nothing drops
// it, so the data path finds it there.
#pragma once

#include <cstdint>

namespace platform::bt_module {

class ModulePort {
 public:
  // Reprograms the UART for `baud` 8N1 once what was sent has left. What was received stays.
  virtual void setBaud(uint32_t baud) = 0;
  // Drops what was received so far, unless a remote device is connected: replies to probes at
  // other bauds, and noise, which the next command's reply must not be read into.
  virtual void discardReceived() = 0;
  virtual void setKey(bool high) = 0;
  // Holds the caller until the last stop bit is on the wire. What is not yet queued once a
  // remote device connects is not sent.
  virtual void write(const char* text) = 0;
  // The next byte received without a framing, parity or break error, or -1 once the clock
  // passes `deadlineUs` or a remote device is connected.
  virtual int readByte(uint64_t deadlineUs) = 0;
  virtual uint64_t nowUs() = 0;
  // Holds the caller until the clock passes `untilUs` or a remote device connects, leaving what
  // arrives meanwhile unread.
  virtual void pause(uint64_t untilUs) = 0;
  // The module's STATE line: high while a remote device is connected.
  virtual bool remoteConnected() = 0;

 protected:
  ~ModulePort() = default;
};

}  // namespace platform::bt_module
