/*
 * Checks the integer formulas that turn raw sensor codes into temperature, pressure and humidity,
 * and the wrapping arithmetic helpers. Temperature comes first in the chain: fineTemperature
 * yields t_fine, which the other three conversions take as input. The tests go from a worked
 * example through an all-zero calibration to calibration words and inputs at their limits, where
 * intermediate results overflow. Expected values are exact integers, so a changed shift, rounding
 * or order of operations can show up as a failure.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "bme280_calibration.h"
#include "emul/example_calibration.h"
#include "wrapping_arithmetic.h"

namespace {

using bme280::Calibration;

// Returns a copy, so a test can change single words, as the division guard test does with dig_P1.
Calibration exampleCalibration() {
  return bme280::example::kCalibration;
}

// Puts the signed words at one end of their range. The unsigned dig_T1, dig_P1, dig_H1 and dig_H3
// stay at their maximum for both values of `maxima`.
Calibration extremeCalibration(bool maxima) {
  const int16_t s = maxima ? int16_t{32767} : int16_t{-32768};
  // dig_H4 and dig_H5 are 12-bit signed values, so they end at 2047 and -2048 although they are
  // stored in 16 bits.
  const int16_t s12 = maxima ? int16_t{2047} : int16_t{-2048};
  Calibration cal{};
  cal.dig_T1 = 65535;
  cal.dig_T2 = cal.dig_T3 = s;
  cal.dig_P1 = 65535;
  cal.dig_P2 = cal.dig_P3 = cal.dig_P4 = cal.dig_P5 = cal.dig_P6 = cal.dig_P7 = cal.dig_P8 =
      cal.dig_P9 = s;
  cal.dig_H1 = 255;
  cal.dig_H2 = s;
  cal.dig_H3 = 255;
  cal.dig_H4 = cal.dig_H5 = s12;
  cal.dig_H6 = maxima ? int8_t{127} : int8_t{-128};
  return cal;
}

constexpr int32_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();

TEST(Compensation, DatasheetExampleGivesItsCheckValues) {
  const Calibration cal = exampleCalibration();
  const int32_t t_fine = bme280::fineTemperature(519888, cal);
  EXPECT_EQ(t_fine, 128422);
  // The unit is 0.01 °C, so 2508 is 25.08 °C. Pressure has 8 fraction bits: 25767233 / 256 =
  // 100653.25 Pa.
  EXPECT_EQ(bme280::temperatureCentiCelsius(t_fine), 2508);
  EXPECT_EQ(bme280::pressureQ24_8(415148, t_fine, cal), 25767233u);  // 100653.254 Pa
  // The shared header carries the same figures for the other tests.
  EXPECT_EQ(bme280::example::kAdcT, 519888);
  EXPECT_EQ(bme280::example::kTFine, t_fine);
  EXPECT_EQ(bme280::example::kAdcP, 415148);
}

// Worked by hand through the humidity formula at t_fine 128422 with the calibration above.
TEST(Compensation, HumidityOfTypicalChip) {
  const Calibration cal = exampleCalibration();
  struct Case {
    int32_t adc_H;
    uint32_t expected;
  };
  // Humidity has 10 fraction bits: 46348 / 1024 = 45.26, and the upper clamp is 100 * 1024 =
  // 102400.
  const Case cases[] = {
      {0x6E5B, 46348},   // 45.26 %RH
      {0x8000, 72045},   // the reset pattern is a plausible-looking 70.4 %RH
      {0, 0},            // clamped at 0
      {0xFFFF, 102400},  // clamped at 100 %RH
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adc_H);
    EXPECT_EQ(bme280::humidityQ22_10(c.adc_H, 128422, cal), c.expected);
  }
}

// Each result is zero for its own reason: the temperature terms are multiplied by dig_T2 and
// dig_T3, pressure stops at the guard for a zero divisor, and humidity has dig_H2 as a factor.
TEST(Compensation, ZeroCalibrationReadsZeroForAnyRawCode) {
  const Calibration zero{};
  for (const int32_t raw : {0, 0x80000, 0xFFFFF, kInt32Min, kInt32Max}) {
    SCOPED_TRACE(raw);
    const int32_t t_fine = bme280::fineTemperature(raw, zero);
    EXPECT_EQ(t_fine, 0);
    EXPECT_EQ(bme280::temperatureCentiCelsius(t_fine), 0);
    EXPECT_EQ(bme280::pressureQ24_8(raw, t_fine, zero), 0u);
    EXPECT_EQ(bme280::humidityQ22_10(raw, t_fine, zero), 0u);
  }
}

// Derived by hand with 32-bit two's complement wrap-around at every step; several of these
// overflow int32 on the way (raw codes beyond 20 bits, extreme T2).
TEST(Compensation, TemperatureAtExtremesWraps) {
  struct Case {
    int32_t adc_T;
    uint16_t t1;
    int16_t t2;
    int16_t t3;
    int32_t t_fine;
    int32_t centiCelsius;
  };
  // In the second row, 131070 * 32768 = 4294901760 wraps to -65536, and shifting right by 11 gives
  // -32. The dig_T3 term, which wraps as well, adds 64, so t_fine is 32.
  const Case cases[] = {
      {0xFFFFF, 65535, 32767, 32767, 15, 0},
      {0, 65535, -32768, -32768, 32, 1},
      {0xFFFFF, 0, 32767, 32767, -144, -3},
      {0, 0, -32768, 32767, 0, 0},
      {kInt32Max, 0, 32767, 32767, -262156, -5120},
      {kInt32Min, 65535, -32768, -32768, -131040, -2559},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adc_T);
    Calibration cal{};
    cal.dig_T1 = c.t1;
    cal.dig_T2 = c.t2;
    cal.dig_T3 = c.t3;
    const int32_t t_fine = bme280::fineTemperature(c.adc_T, cal);
    EXPECT_EQ(t_fine, c.t_fine);
    EXPECT_EQ(bme280::temperatureCentiCelsius(t_fine), c.centiCelsius);
  }
}

// For the maximum, t_fine * 5 wraps to 2147483643; adding the rounding 128 wraps again to
// -2147483525, and the shift by 8 rounds down to -8388608. Both ends of the range therefore give
// the same reading.
TEST(Compensation, TemperatureTextWrapsAtTheEndsOfFineTemperature) {
  // t_fine * 5 overflows int32 at both ends.
  EXPECT_EQ(bme280::temperatureCentiCelsius(kInt32Max), -8388608);
  EXPECT_EQ(bme280::temperatureCentiCelsius(kInt32Min), -8388608);
}

// Derived by hand in 64-bit two's complement with truncating division.
TEST(Compensation, PressureAtExtremesWraps) {
  struct Case {
    int32_t t_fine;
    int32_t adc_P;
    bool maxima;
    uint32_t expected;
  };
  // These rows pin the arithmetic, not plausible pressures: 4284840919 / 256 is about 16.7 million
  // Pa.
  const Case cases[] = {
      {kInt32Min, 0, true, 18353410},
      {kInt32Min, 0, false, 10612691},
      {kInt32Min, 0xFFFFF, true, 4284840919},
      {kInt32Min, 0xFFFFF, false, 4260146696},
      {kInt32Max, 0, true, 4269940463},
      {kInt32Max, 0, false, 4271388388},
      {kInt32Max, 0xFFFFF, true, 28909249},
      {kInt32Max, 0xFFFFF, false, 6108697},
      {0, 0, true, 16714988},
      {0, 0, false, 25883182},
      {128000, 0, false, 4264457561},
      {128000, 0xFFFFF, true, 4282502140},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t_fine << " " << c.adc_P << " " << c.maxima);
    EXPECT_EQ(bme280::pressureQ24_8(c.adc_P, c.t_fine, extremeCalibration(c.maxima)), c.expected);
  }
}

TEST(Compensation, PressureDivisionGuardGivesZero) {
  Calibration cal = exampleCalibration();
  // dig_P1 is a factor of the divisor, so zero here would mean a division by zero; the function
  // has to return 0 before it divides.
  cal.dig_P1 = 0;
  EXPECT_EQ(bme280::pressureQ24_8(415148, 128422, cal), 0u);
}

// Derived by hand in 32-bit two's complement; the products overflow for the extremes.
TEST(Compensation, HumidityAtExtremesStaysInRange) {
  struct Case {
    int32_t t_fine;
    int32_t adc_H;
    bool maxima;
    uint32_t expected;
  };
  // 76800 is the offset the formula subtracts from t_fine, so in those rows the dig_H3, dig_H5 and
  // dig_H6 terms vanish. For raw 0xFFFF with maxima, 2097152 * 32767 wraps to -2097152, which
  // makes both factors negative: -32736 * -128 = 4190208. Less 2008 for dig_H1 and shifted right
  // by 12, that is 1022.
  const Case cases[] = {
      {kInt32Min, 0, true, 0},      {kInt32Min, 0, false, 102400},
      {kInt32Max, 0xFFFF, true, 0}, {kInt32Max, 0xFFFF, false, 102400},
      {0, 0xFFFF, true, 102400},    {76800, 0, true, 2045},
      {76800, 0xFFFF, true, 1022},  {76800, 0xFFFF, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.t_fine << " " << c.adc_H << " " << c.maxima);
    EXPECT_EQ(bme280::humidityQ22_10(c.adc_H, c.t_fine, extremeCalibration(c.maxima)), c.expected);
  }
}

TEST(WrappingArithmetic, OverflowWrapsInsteadOfTrapping) {
  using namespace bme280::wrapping;
  constexpr int64_t kInt64Min = std::numeric_limits<int64_t>::min();
  constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
  EXPECT_EQ(add(kInt32Max, int32_t{1}), kInt32Min);
  EXPECT_EQ(sub(kInt32Min, int32_t{1}), kInt32Max);
  // The product is 2^32, whose low 32 bits are all zero.
  EXPECT_EQ(mul(int32_t{65536}, int32_t{65536}), 0);
  EXPECT_EQ(mul(kInt64Max, int64_t{2}), int64_t{-2});
  EXPECT_EQ(shl(int32_t{-1}, 31), kInt32Min);
  // -3 ends in the bits 01, and only these two survive a shift by 62, leaving bit 62 set.
  EXPECT_EQ(shl(int64_t{-3}, 62), int64_t{1} << 62);
  // The true quotient, 2^63, does not fit in int64_t, and the plain division is undefined in C++.
  // Other dividends must still be negated by -1, as the last line checks.
  EXPECT_EQ(divide(kInt64Min, int64_t{-1}), kInt64Min);
  EXPECT_EQ(divide(int64_t{-7}, int64_t{2}), int64_t{-3});  // truncates toward zero
  EXPECT_EQ(divide(int64_t{7}, int64_t{-1}), int64_t{-7});
}

}  // namespace
