// Bosch BME280 (and BMP280) driver, written against TwoWire only so the same code runs on
// every board.
#pragma once

#include <Wire.h>

#include <cstdint>

#include "bme280_calibration.h"

struct BME280Settings {
  uint8_t I2CAddress = 0x77;  // SDO tied high; 0x76 with SDO to ground
  float tempCorrection = 0.0F;  // added to every temperature, in degrees Celsius
};

class BME280 {
 public:
  BME280Settings settings;

  // Waits for the chip, checks its id (BME280 or BMP280), reads the factory calibration and
  // starts continuous measurement. Returns false, leaving the chip alone, for any other id.
  bool beginI2C(TwoWire& wirePort);

  // Each reads its raw value from the chip at the time of the call. Temperature must be read
  // first: the other two are compensated with the fine temperature it leaves in t_fine.
  float readTempC();
  float readFloatHumidity();  // percent, steps of 1/1024
  float readFloatPressure();  // pascals, steps of 1/256

  int32_t t_fine = 0;

 private:
  TwoWire* wire_ = nullptr;
  bme280::Calibration calibration_{};
};
