// The board's console: its USB serial port (on the virtual board, standard output).
#pragma once

#include "Print.h"

class UsbSerial final : public Print {
 public:
  // The baud rate means nothing to a virtual or USB port; calling this again changes nothing.
  void begin(unsigned long baud = 115200);
  using Print::write;
  // Never blocks for more than about a second after the console last took bytes; output the
  // console cannot take is dropped (see platform/common/console_writer.h).
  size_t write(const uint8_t* buffer, size_t size) override;
};

// The board framework's name for the class, kept for sketches written against it.
using SerialUSB = UsbSerial;

extern UsbSerial Serial;
