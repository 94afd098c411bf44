/*
 * Turns the sensor's calibration bytes and raw codes into temperature, pressure and humidity using
 * integer arithmetic alone. The calibration is unpacked from its two register blocks first; a raw
 * temperature code and that calibration then give the fine temperature, which all three final
 * conversions take as input. A caller therefore has to work out the fine temperature before
 * anything else. Nothing is kept between calls, so results depend on the arguments alone.
 */
#include "bme280_calibration.h"

#include "wrapping_arithmetic.h"

namespace bme280 {
namespace {

// Block 1 starts at 0x88, block 2 at 0xE1; these are offsets into each block.
constexpr unsigned kT1 = 0x88 - 0x88;
constexpr unsigned kP1 = 0x8E - 0x88;
// Offset 25 is the last byte of block 1; 0xA0 just before it is not used.
constexpr unsigned kH1 = 0xA1 - 0x88;
constexpr unsigned kH2 = 0xE1 - 0xE1;
constexpr unsigned kH3 = 0xE3 - 0xE1;
constexpr unsigned kE4 = 0xE4 - 0xE1;
constexpr unsigned kE5 = 0xE5 - 0xE1;
constexpr unsigned kE6 = 0xE6 - 0xE1;
constexpr unsigned kH6 = 0xE7 - 0xE1;

// Low byte first: 0x70 then 0x6B gives 0x6B70, which is 27504.
constexpr uint16_t wordAt(const uint8_t* bytes, unsigned offset) {
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}
constexpr int16_t signedWordAt(const uint8_t* bytes, unsigned offset) {
  return static_cast<int16_t>(wordAt(bytes, offset));
}
// A 12-bit two's complement value held in the low bits.
constexpr int16_t signExtend12(unsigned value) {
  // Bit 11 is the sign: 0x7FF stays 2047, while 0xFFF becomes 4095 - 4096 = -1.
  return static_cast<int16_t>((value & 0x800u) != 0 ? static_cast<int>(value & 0xFFFu) - 0x1000
                                                    : static_cast<int>(value & 0xFFFu));
}

}  // namespace

Calibration parseCalibration(const uint8_t (&block1)[26], const uint8_t (&block2)[7]) {
  Calibration cal{};
  cal.dig_T1 = wordAt(block1, kT1);
  cal.dig_T2 = signedWordAt(block1, kT1 + 2);
  cal.dig_T3 = signedWordAt(block1, kT1 + 4);
  cal.dig_P1 = wordAt(block1, kP1);
  // Must stay in register order, since the loop steps two bytes per entry, from dig_P2 at 0x90 to
  // dig_P9 at 0x9E.
  int16_t* const pressureWords[] = {&cal.dig_P2, &cal.dig_P3, &cal.dig_P4, &cal.dig_P5,
                                    &cal.dig_P6, &cal.dig_P7, &cal.dig_P8, &cal.dig_P9};
  unsigned offset = kP1 + 2;
  for (int16_t* word : pressureWords) {
    *word = signedWordAt(block1, offset);
    offset += 2;
  }
  cal.dig_H1 = block1[kH1];
  cal.dig_H2 = signedWordAt(block2, kH2);
  cal.dig_H3 = block2[kH3];
  // dig_H4 and dig_H5 share the nibbles of 0xE5.
  cal.dig_H4 = signExtend12((unsigned{block2[kE4]} << 4) | (block2[kE5] & 0x0Fu));
  // Here the high nibble is the low part: 0xE6 = 0x03 and 0xE5 = 0x2F give 0x032, or 50.
  cal.dig_H5 = signExtend12((unsigned{block2[kE6]} << 4) | (block2[kE5] >> 4));
  cal.dig_H6 = static_cast<int8_t>(block2[kH6]);
  return cal;
}

// The datasheet's formulas rely on two's complement wrap-around; a chip that sends nonsense
// calibration or raw codes must still give a defined (if meaningless) number, so every step
// goes through the wrapping helpers instead of plain signed operators.

int32_t fineTemperature(int32_t adc_T, const Calibration& cal) {
  using namespace wrapping;
  const int32_t t1 = cal.dig_T1;
  const int32_t t2 = cal.dig_T2;
  const int32_t t3 = cal.dig_T3;
  const int32_t var1 = mul(sub(adc_T >> 3, shl(t1, 1)), t2) >> 11;
  const int32_t delta = sub(adc_T >> 4, t1);
  const int32_t var2 = mul(mul(delta, delta) >> 12, t3) >> 14;
  return add(var1, var2);
}

int32_t temperatureCentiCelsius(int32_t t_fine) {
  using namespace wrapping;
  // One degree is 5120 fine units, and 128 rounds to nearest: 128422 gives 642238 >> 8 = 2508, or
  // 25.08 degrees.
  return add(mul(t_fine, int32_t{5}), int32_t{128}) >> 8;
}

uint32_t pressureQ24_8(int32_t adc_P, int32_t t_fine, const Calibration& cal) {
  using namespace wrapping;
  const int64_t p1 = cal.dig_P1;
  const int64_t p2 = cal.dig_P2;
  const int64_t p3 = cal.dig_P3;
  const int64_t p4 = cal.dig_P4;
  const int64_t p5 = cal.dig_P5;
  const int64_t p6 = cal.dig_P6;
  const int64_t p7 = cal.dig_P7;
  const int64_t p8 = cal.dig_P8;
  const int64_t p9 = cal.dig_P9;

  // Offset from 25 degrees (128000 / 5120). At 85 degrees it is 307200, whose square no longer
  // fits 32 bits, hence the 64-bit terms.
  int64_t v1 = sub(int64_t{t_fine}, int64_t{128000});
  int64_t v2 = mul(mul(v1, v1), p6);
  v2 = add(v2, shl(mul(v1, p5), 17));
  v2 = add(v2, shl(p4, 35));
  v1 = add(mul(mul(v1, v1), p3) >> 8, shl(mul(v1, p2), 12));
  // This becomes the divisor below; a calibration left at zero makes it 0, so pressure then reads
  // 0.
  v1 = mul(add(shl(int64_t{1}, 47), v1), p1) >> 33;
  if (v1 == 0) return 0;  // the datasheet's guard: no division by zero

  int64_t p = sub(int32_t{1048576}, adc_P);
  p = divide(mul(sub(shl(p, 31), v2), int64_t{3125}), v1);
  v1 = mul(mul(p9, p >> 13), p >> 13) >> 25;
  v2 = mul(p8, p) >> 19;
  // The result counts 1/256 Pa, so 25600000 means 100000 Pa.
  p = add(add(add(p, v1), v2) >> 8, shl(p7, 4));
  return static_cast<uint32_t>(p);
}

uint32_t humidityQ22_10(int32_t adc_H, int32_t t_fine, const Calibration& cal) {
  using namespace wrapping;
  const int32_t h1 = cal.dig_H1;
  const int32_t h2 = cal.dig_H2;
  const int32_t h3 = cal.dig_H3;
  const int32_t h4 = cal.dig_H4;
  const int32_t h5 = cal.dig_H5;
  const int32_t h6 = cal.dig_H6;

  int32_t x = sub(t_fine, int32_t{76800});
  // Adding 16384, half of 1 << 15, makes the shift round to nearest instead of down.
  const int32_t a = add(sub(sub(shl(adc_H, 14), shl(h4, 20)), mul(h5, x)), int32_t{16384}) >> 15;
  const int32_t b = add(mul(add(mul(mul(x, h6) >> 10, add(mul(x, h3) >> 11, int32_t{32768})) >> 10,
                                int32_t{2097152}),
                            h2),
                        int32_t{8192}) >>
                    14;
  x = mul(a, b);
  x = sub(x, mul(mul(x >> 15, x >> 15) >> 7, h1) >> 4);
  // Without this clamp a slightly negative humidity would turn into a huge unsigned value.
  if (x < 0) x = 0;
  // The upper limit is 100 % with 22 fraction bits; the final shift leaves 10, so it returns
  // 102400, and 102400 / 1024 = 100.
  if (x > 419430400) x = 419430400;
  return static_cast<uint32_t>(x >> 12);
}

}  // namespace bme280
