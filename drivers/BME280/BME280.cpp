// Placeholder until the driver lands: behaves as a driver that found no chip.
#include "BME280.h"

bool BME280::beginI2C(TwoWire& wirePort) {
  wire_ = &wirePort;
  return false;
}
float BME280::readTempC() { return 0.0F; }
float BME280::readFloatHumidity() { return 0.0F; }
float BME280::readFloatPressure() { return 0.0F; }
