// The Bluetooth serial port: one client at a time, bytes in through a small receive queue,
// blocking writes out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Arduino.h"

class BluetoothSerial {
 public:
  // Where the port runs over a wired serial Bluetooth module, begin() first sets the module up
  // through the KEY line and at the baud its board description gives. The values are accepted
  // for compatibility and ignored: the baud is the board's, and a virtual link has none.
  void begin(unsigned long baud = 115200, uint16_t config = SERIAL_8N1);
  // True once begin() has run; says nothing about a client.
  explicit operator bool() const;
  int available();
  // Next byte 0..255, or -1 when none is waiting.
  int read();
  // Client connected: holds the caller until the bytes are sent or the client is gone, and
  // returns `length`. No client: sends nothing and returns 0.
  size_t write(const uint8_t* buffer, size_t length);
  size_t write(const char* buffer, size_t length) {
    return write(reinterpret_cast<const uint8_t*>(buffer), length);
  }

 private:
  bool started_ = false;
};

// The board framework's name for the class, kept for sketches written against it.
using SerialBT_ = BluetoothSerial;

extern BluetoothSerial SerialBT;
