#include "raw_codes.h"

#include <cmath>

#include "bme280_registers.h"

namespace bme280::emul {
namespace {

constexpr int kTemperaturePressureCodeBits = 20;
constexpr int kHumidityCodeBits = 16;

// Searches the codes that carry `bits` significant bits of a `codeBits`-wide code (the rest
// zero) for the one whose `value` is nearest `target`. `value` must be monotonic in the code.
template <typename Value>
int32_t nearestCode(int codeBits, int bits, double target, Value value) {
  const int shift = codeBits - bits;
  const int32_t last = (int32_t{1} << bits) - 1;
  auto at = [&](int32_t index) { return value(index << shift); };
  const bool rising = at(last) >= at(0);

  // First index whose value is at or past the target in the direction of travel.
  int32_t low = 0;
  int32_t high = last;
  while (low < high) {
    const int32_t mid = low + (high - low) / 2;
    const bool reached = rising ? at(mid) >= target : at(mid) <= target;
    if (reached) {
      high = mid;
    } else {
      low = mid + 1;
    }
  }
  int32_t best = low;
  if (low > 0 && std::fabs(at(low - 1) - target) <= std::fabs(at(low) - target)) best = low - 1;
  return best << shift;
}

// Codes near the top of the range stand for air below vacuum: the datasheet's formula goes
// negative there and its unsigned result wraps. Read as signed, pressure falls steadily over
// every code, which the search needs.
double pressurePa(int32_t adcP, int32_t fine, const bme280::Calibration& calibration) {
  return static_cast<int32_t>(bme280::pressureQ24_8(adcP, fine, calibration)) / 256.0;
}

}  // namespace

CompensatedReadings compensate(const RawCodes& codes, const bme280::Calibration& calibration) {
  const int32_t fine = bme280::fineTemperature(codes.adcT, calibration);
  return {
      bme280::temperatureCentiCelsius(fine) / 100.0,
      bme280::humidityQ22_10(codes.adcH, fine, calibration) / 1024.0,
      pressurePa(codes.adcP, fine, calibration),
  };
}

RawCodes rawCodesFor(const Environment& environment, const bme280::Calibration& calibration,
                     SignificantBits bits) {
  RawCodes codes{bme280::ADC_T_SKIPPED, bme280::ADC_P_SKIPPED, bme280::ADC_H_SKIPPED};
  if (bits.temperature > 0) {
    codes.adcT = nearestCode(kTemperaturePressureCodeBits, bits.temperature,
                             environment.temperatureC, [&](int32_t code) {
                               const int32_t fine = bme280::fineTemperature(code, calibration);
                               return bme280::temperatureCentiCelsius(fine) / 100.0;
                             });
  }
  // Pressure and humidity are compensated with the fine temperature of the code just chosen,
  // as the driver will do.
  const int32_t fine = bme280::fineTemperature(codes.adcT, calibration);
  if (bits.pressure > 0) {
    codes.adcP = nearestCode(kTemperaturePressureCodeBits, bits.pressure, environment.pressurePa,
                             [&](int32_t code) { return pressurePa(code, fine, calibration); });
  }
  if (bits.humidity > 0) {
    codes.adcH = nearestCode(
        kHumidityCodeBits, bits.humidity, environment.humidityPercent,
        [&](int32_t code) { return bme280::humidityQ22_10(code, fine, calibration) / 1024.0; });
  }
  return codes;
}

}  // namespace bme280::emul
