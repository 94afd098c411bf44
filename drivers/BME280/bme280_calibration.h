// Factory calibration words and the datasheet's integer compensation, as pure functions so
// they can be checked against known vectors and shared with a simulated chip.
#pragma once

#include <cstdint>

namespace bme280 {

struct Calibration {
  uint16_t dig_T1;
  int16_t dig_T2;
  int16_t dig_T3;
  uint16_t dig_P1;
  int16_t dig_P2;
  int16_t dig_P3;
  int16_t dig_P4;
  int16_t dig_P5;
  int16_t dig_P6;
  int16_t dig_P7;
  int16_t dig_P8;
  int16_t dig_P9;
  uint8_t dig_H1;
  int16_t dig_H2;
  uint8_t dig_H3;
  int16_t dig_H4;  // 12-bit signed
  int16_t dig_H5;  // 12-bit signed
  int8_t dig_H6;
};

// block1: registers 0x88..0xA1 (26 bytes); block2: 0xE1..0xE7 (7 bytes).
Calibration parseCalibration(const uint8_t (&block1)[26], const uint8_t (&block2)[7]);

// Fine temperature from the raw temperature code.
int32_t fineTemperature(int32_t adc_T, const Calibration& cal);
// Degrees Celsius in steps of 0.01: 2508 is 25.08.
int32_t temperatureCentiCelsius(int32_t t_fine);
// Pascals in Q24.8 (steps of 1/256 Pa); 0 where the datasheet's division guard applies.
uint32_t pressureQ24_8(int32_t adc_P, int32_t t_fine, const Calibration& cal);
// Percent relative humidity in Q22.10 (steps of 1/1024), 0 to 102400.
uint32_t humidityQ22_10(int32_t adc_H, int32_t t_fine, const Calibration& cal);

}  // namespace bme280
