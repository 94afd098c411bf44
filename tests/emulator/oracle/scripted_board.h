// A board with nothing on it but the simulated BME280 on the I2C bus, loaded from a register
// image, and a scripted Bluetooth client: enough to run the application for one scripted
// session and collect what it sends, so a record can be compared with the one an emulated chip
// sends for the same sensor registers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace oracle {

struct Session {
  // The sensor's register image: its id, calibration memory and data registers are taken.
  std::array<uint8_t, 256> sensorRegisters{};
  bool sensorPresent = true;
  uint8_t sensorAddress = 0;  // the image's, as its profile wires the sensor
  std::string clientBytes;    // sent to the node, in order, before it starts polling
};

// Runs setup() and loop() until every client byte has been handled; returns the bytes the
// node sent to the client.
std::string run(const Session& session);

}  // namespace oracle
