// Bosch BME280 (and BMP280) driver, written against the I2cBus interface only, so the same
// code runs on every board and against the simulated chip.
#pragma once

#include <I2cBus.h>

#include <cstddef>
#include <cstdint>

#include "bme280_address.h"
#include "bme280_calibration.h"

struct BME280Settings {
  uint8_t I2CAddress = bme280::kAddressSdoHigh;  // kAddressSdoLow with SDO to ground
  float tempCorrection = 0.0F;                   // added to every temperature, in degrees Celsius
};

class BME280 {
 public:
  BME280Settings settings;

  // Waits for the chip, checks its id (BME280 or BMP280), reads the factory calibration and
  // starts continuous measurement: standby 0.5 ms, filter off, x1 oversampling for all three,
  // normal mode. Returns false at once, writing nothing, for any other id or when the chip
  // does not answer; the calibration then stays zero, so every reading is 0. Also returns
  // false if a later step of the start fails on the bus.
  bool beginI2C(I2cBus& bus);

  // Each reads its raw value from the chip at the time of the call. Temperature must be read
  // first: the other two are compensated with the fine temperature it leaves in t_fine.
  //
  // A read the bus does not complete gives 0 rather than a value built from missing bytes,
  // the same as an absent sensor. A failed temperature read also makes humidity and pressure
  // 0 until a temperature read succeeds again, since they cannot be compensated without it.
  float readTempC();
  float readFloatHumidity();  // percent, steps of 1/1024; always 0 on a BMP280 (no humidity)
  float readFloatPressure();  // pascals, steps of 1/256

  int32_t t_fine = 0;

 private:
  bool readRegisters(uint8_t firstRegister, uint8_t* buffer, size_t length);
  bool readRegister(uint8_t reg, uint8_t& value) { return readRegisters(reg, &value, 1); }
  bool writeRegister(uint8_t reg, uint8_t value);
  bool readCalibration();
  bool putToSleepForConfig();
  bool updateConfig(uint8_t mask, uint8_t shift, uint8_t value);
  bool setCtrlMeasFieldAsleep(uint8_t mask, uint8_t shift, uint8_t value);
  bool setHumidityOversamplingAsleep(uint8_t osrs_h);
  bool setMode(uint8_t mode);

  I2cBus* bus_ = nullptr;
  uint8_t chipId_ = 0;
  bool fineTemperatureValid_ = false;
  bme280::Calibration calibration_{};
};
