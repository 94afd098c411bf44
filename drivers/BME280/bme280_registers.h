// BME280 register map and bit fields, with the datasheet's names.
#pragma once

#include <cstdint>

namespace bme280 {

inline constexpr uint8_t BME280_CHIP_ID = 0x60;
// The BMP280 has no humidity sensor, so this id tells a driver not to expect humidity.
inline constexpr uint8_t BMP280_CHIP_ID = 0x58;

inline constexpr uint8_t REG_CALIB00 = 0x88;  // calib00..calib25: 0x88..0xA1
inline constexpr uint8_t CALIB_BLOCK1_LENGTH = 26;
inline constexpr uint8_t REG_ID = 0xD0;
inline constexpr uint8_t REG_RESET = 0xE0;
inline constexpr uint8_t RESET_COMMAND = 0xB6;
inline constexpr uint8_t REG_CALIB26 = 0xE1;  // calib26..calib32: 0xE1..0xE7 used
inline constexpr uint8_t CALIB_BLOCK2_LENGTH = 7;
// On the chip a write here takes effect only once ctrl_meas is written after it.
inline constexpr uint8_t REG_CTRL_HUM = 0xF2;
inline constexpr uint8_t REG_STATUS = 0xF3;
inline constexpr uint8_t REG_CTRL_MEAS = 0xF4;
inline constexpr uint8_t REG_CONFIG = 0xF5;
// The data registers run on without a gap to 0xFE, so one 8-byte burst from here takes pressure,
// temperature and humidity together.
inline constexpr uint8_t REG_PRESS_MSB = 0xF7;  // press_msb, press_lsb, press_xlsb
inline constexpr uint8_t REG_TEMP_MSB = 0xFA;   // temp_msb, temp_lsb, temp_xlsb
inline constexpr uint8_t REG_HUM_MSB = 0xFD;    // hum_msb, hum_lsb

// ctrl_hum
inline constexpr uint8_t CTRL_HUM_OSRS_H_MASK = 0x07;
inline constexpr uint8_t CTRL_HUM_OSRS_H_SHIFT = 0;

// status
inline constexpr uint8_t STATUS_MEASURING = 1u << 3;
inline constexpr uint8_t STATUS_IM_UPDATE = 1u << 0;

// ctrl_meas
inline constexpr uint8_t CTRL_MEAS_OSRS_T_SHIFT = 5;
// Masks are already shifted into place, so a field is read by masking first and shifting second:
// (0x27 & 0xE0) >> 5 is 1, OSRS_X1.
inline constexpr uint8_t CTRL_MEAS_OSRS_T_MASK = 0x07u << CTRL_MEAS_OSRS_T_SHIFT;
inline constexpr uint8_t CTRL_MEAS_OSRS_P_SHIFT = 2;
inline constexpr uint8_t CTRL_MEAS_OSRS_P_MASK = 0x07u << CTRL_MEAS_OSRS_P_SHIFT;
inline constexpr uint8_t CTRL_MEAS_MODE_SHIFT = 0;
inline constexpr uint8_t CTRL_MEAS_MODE_MASK = 0x03;

// config
inline constexpr uint8_t CONFIG_T_SB_SHIFT = 5;
inline constexpr uint8_t CONFIG_T_SB_MASK = 0x07u << CONFIG_T_SB_SHIFT;
inline constexpr uint8_t CONFIG_FILTER_SHIFT = 2;
inline constexpr uint8_t CONFIG_FILTER_MASK = 0x07u << CONFIG_FILTER_SHIFT;
inline constexpr uint8_t CONFIG_SPI3W_EN = 1u << 0;

// 0b10 has no name here; the chip takes it as forced mode too.
enum Mode : uint8_t { MODE_SLEEP = 0b00, MODE_FORCED = 0b01, MODE_NORMAL = 0b11 };

// Oversampling codes for osrs_t, osrs_p and osrs_h.
enum Oversampling : uint8_t {
  OSRS_SKIPPED = 0b000,
  OSRS_X1 = 0b001,
  OSRS_X2 = 0b010,
  OSRS_X4 = 0b011,
  OSRS_X8 = 0b100,
  OSRS_X16 = 0b101,
};

// The codes do not follow the duration: 0b110 and 0b111 are shorter than 0b001, so times cannot be
// compared by code.
enum StandbyTime : uint8_t {
  T_SB_0_5_MS = 0b000,
  T_SB_62_5_MS = 0b001,
  T_SB_125_MS = 0b010,
  T_SB_250_MS = 0b011,
  T_SB_500_MS = 0b100,
  T_SB_1000_MS = 0b101,
  T_SB_10_MS = 0b110,
  T_SB_20_MS = 0b111,
};

enum Filter : uint8_t {
  FILTER_OFF = 0b000,
  FILTER_2 = 0b001,
  FILTER_4 = 0b010,
  FILTER_8 = 0b011,
  FILTER_16 = 0b100,
};

// A skipped or not yet made measurement reads as these codes.
inline constexpr int32_t ADC_T_SKIPPED = 0x80000;
inline constexpr int32_t ADC_P_SKIPPED = 0x80000;
// Humidity codes have 16 bits against 20 for the other two, so the same leading 0x80 byte gives a
// smaller value.
inline constexpr int32_t ADC_H_SKIPPED = 0x8000;

}  // namespace bme280
