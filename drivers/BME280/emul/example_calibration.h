// The calibration the simulated chip carries and the tests check the driver with, in words and
// as the chip's calibration memory holds them.
//
// dig_T1..dig_T3 and dig_P1..dig_P9 are the datasheet's worked example, with its raw codes and
// check values below. The datasheet gives no humidity example: dig_H1..dig_H6 are the words of
// a typical chip, and the humidity results tests expect from them are worked by hand.
#pragma once

#include <cstdint>

#include "bme280_calibration.h"

namespace bme280::example {

inline constexpr Calibration kCalibration{
    .dig_T1 = 27504,
    .dig_T2 = 26435,
    .dig_T3 = -1000,
    .dig_P1 = 36477,
    .dig_P2 = -10685,
    .dig_P3 = 3024,
    .dig_P4 = 2855,
    .dig_P5 = 140,
    .dig_P6 = -7,
    .dig_P7 = 15500,
    .dig_P8 = -14600,
    .dig_P9 = 6000,
    .dig_H1 = 75,
    .dig_H2 = 362,
    .dig_H3 = 0,
    .dig_H4 = 313,
    .dig_H5 = 50,
    .dig_H6 = 30,
};

// Registers 0x88..0xA1 (0xA0 unused, reads 0) and 0xE1..0xE7 holding kCalibration.
inline constexpr uint8_t kBlock1[26] = {0x70, 0x6B, 0x43, 0x67, 0x18, 0xFC, 0x7D, 0x8E, 0x43,
                                        0xD6, 0xD0, 0x0B, 0x27, 0x0B, 0x8C, 0x00, 0xF9, 0xFF,
                                        0x8C, 0x3C, 0xF8, 0xC6, 0x70, 0x17, 0x00, 0x4B};
inline constexpr uint8_t kBlock2[7] = {0x6A, 0x01, 0x00, 0x13, 0x29, 0x03, 0x1E};

// The worked example's raw codes and what they compensate to.
inline constexpr int32_t kAdcT = 519888;
inline constexpr int32_t kAdcP = 415148;
inline constexpr int32_t kTFine = 128422;
inline constexpr int32_t kCentiCelsius = 2508;
inline constexpr uint32_t kPressureQ24_8 = 25767233;  // 100653.254 Pa

}  // namespace bme280::example
