// The inverse of the sensor's compensation: which raw codes a chip with a given calibration
// reports for given air. Compensation rises or falls steadily in each code, so a binary
// search finds the code whose compensated result is nearest the value asked for.
#pragma once

#include <cstdint>

#include "bme280_calibration.h"
#include "environment.h"

namespace bme280::emul {

// Significant bits of each code, from the chip's oversampling and filter settings; 0 for a
// skipped measurement (its code then reads as the skipped pattern).
struct SignificantBits {
  int temperature = 16;
  int pressure = 16;
  int humidity = 16;
};

struct RawCodes {
  int32_t adcT;  // 20 bits
  int32_t adcP;  // 20 bits
  int32_t adcH;  // 16 bits
};

RawCodes rawCodesFor(const Environment& environment, const bme280::Calibration& calibration,
                     SignificantBits bits);

// What the driver computes from the codes, in its float units: degrees Celsius, percent, pascals.
struct CompensatedReadings {
  double temperatureC;
  double humidityPercent;
  double pressurePa;
};

CompensatedReadings compensate(const RawCodes& codes, const bme280::Calibration& calibration);

}  // namespace bme280::emul
