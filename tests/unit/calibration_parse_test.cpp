#include <gtest/gtest.h>

#include <cstdint>

#include "bme280_calibration.h"

namespace {

// Written out here rather than taken from emul/example_calibration.h: the parser is what turns
// those bytes into words, so it is checked against words read off the bytes by hand.
// Registers 0x88..0xA1 of the datasheet's worked example, then dig_H1 = 75 at 0xA1.
constexpr uint8_t kExampleBlock1[26] = {
    0x70, 0x6B,  // dig_T1 27504
    0x43, 0x67,  // dig_T2 26435
    0x18, 0xFC,  // dig_T3 -1000
    0x7D, 0x8E,  // dig_P1 36477
    0x43, 0xD6,  // dig_P2 -10685
    0xD0, 0x0B,  // dig_P3 3024
    0x27, 0x0B,  // dig_P4 2855
    0x8C, 0x00,  // dig_P5 140
    0xF9, 0xFF,  // dig_P6 -7
    0x8C, 0x3C,  // dig_P7 15500
    0xF8, 0xC6,  // dig_P8 -14600
    0x70, 0x17,  // dig_P9 6000
    0xA5,        // 0xA0, unused
    0x4B,        // dig_H1 75
};

TEST(CalibrationParse, WordsAreLittleEndianInRegisterOrder) {
  // dig_H2 362, dig_H3 0, dig_H4 0x13 << 4 | 0x9 = 313, dig_H5 0x03 << 4 | 0x2 = 50, dig_H6 30.
  const uint8_t block2[7] = {0x6A, 0x01, 0x00, 0x13, 0x29, 0x03, 0x1E};
  const bme280::Calibration cal = bme280::parseCalibration(kExampleBlock1, block2);
  EXPECT_EQ(cal.dig_T1, 27504);
  EXPECT_EQ(cal.dig_T2, 26435);
  EXPECT_EQ(cal.dig_T3, -1000);
  EXPECT_EQ(cal.dig_P1, 36477);
  EXPECT_EQ(cal.dig_P2, -10685);
  EXPECT_EQ(cal.dig_P3, 3024);
  EXPECT_EQ(cal.dig_P4, 2855);
  EXPECT_EQ(cal.dig_P5, 140);
  EXPECT_EQ(cal.dig_P6, -7);
  EXPECT_EQ(cal.dig_P7, 15500);
  EXPECT_EQ(cal.dig_P8, -14600);
  EXPECT_EQ(cal.dig_P9, 6000);
  EXPECT_EQ(cal.dig_H1, 75);
  EXPECT_EQ(cal.dig_H2, 362);
  EXPECT_EQ(cal.dig_H3, 0);
  EXPECT_EQ(cal.dig_H4, 313);
  EXPECT_EQ(cal.dig_H5, 50);
  EXPECT_EQ(cal.dig_H6, 30);
}

TEST(CalibrationParse, HumidityWordsKeepTheirSign) {
  struct Case {
    uint8_t e1, e2, e3, e4, e5, e6, e7;
    int16_t h2;
    uint8_t h3;
    int16_t h4, h5;
    int8_t h6;
  };
  const Case cases[] = {
      // 0xE4 and 0xE6 carry the sign of dig_H4 and dig_H5; 0xE5 splits between them.
      {0x00, 0x80, 0xFF, 0x80, 0x00, 0x80, 0x80, -32768, 255, -2048, -2048, -128},
      {0xFF, 0x7F, 0x01, 0x7F, 0xFF, 0x7F, 0x7F, 32767, 1, 2047, 2047, 127},
      {0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, -1, 0, -1, -1, -1},
      {0x00, 0x00, 0x00, 0xFF, 0x0F, 0x00, 0x00, 0, 0, -1, 0, 0},
      {0x00, 0x00, 0x00, 0x00, 0xF0, 0xFF, 0x00, 0, 0, 0, -1, 0},
      {0x00, 0x00, 0x00, 0x7F, 0xF0, 0x80, 0x00, 0, 0, 2032, -2033, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << std::hex << int{c.e4} << " " << int{c.e5} << " " << int{c.e6});
    const uint8_t block2[7] = {c.e1, c.e2, c.e3, c.e4, c.e5, c.e6, c.e7};
    const bme280::Calibration cal = bme280::parseCalibration(kExampleBlock1, block2);
    EXPECT_EQ(cal.dig_H2, c.h2);
    EXPECT_EQ(cal.dig_H3, c.h3);
    EXPECT_EQ(cal.dig_H4, c.h4);
    EXPECT_EQ(cal.dig_H5, c.h5);
    EXPECT_EQ(cal.dig_H6, c.h6);
  }
}

}  // namespace
