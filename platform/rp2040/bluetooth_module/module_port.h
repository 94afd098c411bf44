// What setting up the module needs of the board: the UART at a chosen baud, the KEY line, the
// link-state line and a clock to wait on. The chip implements it on UART1, sleeping through
// every wait; host tests on a script.
#pragma once

#include <cstdint>

namespace platform::bt_module {

class ModulePort {
 public:
  // Reprograms the UART for `baud` 8N1 once what was sent has left, and drops whatever was
  // received before.
  virtual void setBaud(uint32_t baud) = 0;
  virtual void setKey(bool high) = 0;
  // Holds the caller until the last stop bit is on the wire.
  virtual void write(const char* text) = 0;
  // The next byte received without a framing, parity or break error, or -1 once the clock
  // passes `deadlineUs`.
  virtual int readByte(uint64_t deadlineUs) = 0;
  virtual uint64_t nowUs() = 0;
  // Holds the caller until the clock passes `untilUs`, leaving what arrives meanwhile unread.
  virtual void pause(uint64_t untilUs) = 0;
  // The module's STATE line: high while a remote device is connected.
  virtual bool remoteConnected() = 0;

 protected:
  ~ModulePort() = default;
};

}  // namespace platform::bt_module
