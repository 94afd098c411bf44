// The Bluetooth serial port: one client at a time, bytes in through a small receive queue,
// blocking writes out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Arduino.h"

// The GPIOs a wired serial Bluetooth module is on.
struct BluetoothModulePins {
  uint8_t txPin;     // to the module's RXD
  uint8_t rxPin;     // from the module's TXD
  uint8_t statePin;  // the module's link-state output, high while a remote is connected
  uint8_t keyPin;    // to the module's KEY input, raised to set the module up
};

class BluetoothSerial {
 public:
  // Where the port runs over a wired module: the pins it is wired to, given before begin(). A
  // board whose port is not a module (the virtual one) keeps them and uses none.
  void setPins(const BluetoothModulePins& pins);
  // Where the port runs over a wired module, begin() first sets the module up through the KEY
  // line; a TX or RX pin the module's UART cannot route stops the board. The values are
  // accepted for compatibility and ignored: the module's data baud is fixed by the board, and
  // a virtual link has none.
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
  BluetoothModulePins pins_{};
  bool started_ = false;
};

// The board framework's name for the class, kept for sketches written against it.
using SerialBT_ = BluetoothSerial;

extern BluetoothSerial SerialBT;
