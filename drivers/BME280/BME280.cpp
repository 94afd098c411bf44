#include "BME280.h"

#include <Arduino.h>

#include <span>

#include "bme280_registers.h"

using namespace bme280;

namespace {

constexpr unsigned long kPowerUpWaitMs = 2;
// Until the first conversion after normal mode is selected the data registers hold their
// reset pattern, which compensates to a confident but wrong reading (about 26 degrees, 70 %,
// 820 hPa). Waiting out the longest measurement at x1 (9.3 ms) keeps every later read real.
constexpr unsigned long kFirstConversionWaitMs = 10;

constexpr uint8_t withField(uint8_t reg, uint8_t mask, uint8_t shift, uint8_t value) {
  return static_cast<uint8_t>((reg & ~mask) | ((value << shift) & mask));
}

// 20-bit codes: msb, lsb, then the top four bits of xlsb.
constexpr int32_t rawCode20(const uint8_t (&bytes)[3]) {
  return static_cast<int32_t>((uint32_t{bytes[0]} << 12) | (uint32_t{bytes[1]} << 4) |
                              (uint32_t{bytes[2]} >> 4));
}

}  // namespace

// The register pointer and the burst behind it go in one transfer, so the data registers
// stay those of one conversion.
bool BME280::readRegisters(uint8_t firstRegister, uint8_t* buffer, size_t length) {
  const uint8_t pointer[] = {firstRegister};
  return bus_->writeRead(settings.I2CAddress, pointer, std::span<uint8_t>(buffer, length)) ==
         I2cStatus::Ok;
}

bool BME280::writeRegister(uint8_t reg, uint8_t value) {
  const uint8_t pair[] = {reg, value};
  return bus_->write(settings.I2CAddress, pair) == I2cStatus::Ok;
}

bool BME280::readCalibration() {
  uint8_t block1[CALIB_BLOCK1_LENGTH];
  uint8_t block2[CALIB_BLOCK2_LENGTH];
  // Half a calibration is worse than none: keep the zero one unless both blocks arrive.
  if (!readRegisters(REG_CALIB00, block1, sizeof block1)) return false;
  if (!readRegisters(REG_CALIB26, block2, sizeof block2)) return false;
  calibration_ = parseCalibration(block1, block2);
  return true;
}

// Config writes may be ignored in normal mode. After power-up the chip is asleep already and
// this writes nothing; it matters when the board restarted without the sensor losing power.
bool BME280::putToSleepForConfig() {
  uint8_t ctrlMeas = 0;
  if (!readRegister(REG_CTRL_MEAS, ctrlMeas)) return false;
  if ((ctrlMeas & CTRL_MEAS_MODE_MASK) == MODE_SLEEP) return true;
  return writeRegister(REG_CTRL_MEAS,
                       withField(ctrlMeas, CTRL_MEAS_MODE_MASK, CTRL_MEAS_MODE_SHIFT, MODE_SLEEP));
}

bool BME280::updateConfig(uint8_t mask, uint8_t shift, uint8_t value) {
  uint8_t config = 0;
  if (!readRegister(REG_CONFIG, config)) return false;
  return writeRegister(REG_CONFIG, withField(config, mask, shift, value));
}

// Oversampling changes are made asleep, then the mode the chip was in is put back.
bool BME280::setCtrlMeasFieldAsleep(uint8_t mask, uint8_t shift, uint8_t value) {
  uint8_t ctrlMeas = 0;
  if (!readRegister(REG_CTRL_MEAS, ctrlMeas)) return false;
  const uint8_t previousMode = ctrlMeas & CTRL_MEAS_MODE_MASK;
  ctrlMeas = withField(ctrlMeas, CTRL_MEAS_MODE_MASK, CTRL_MEAS_MODE_SHIFT, MODE_SLEEP);
  if (!writeRegister(REG_CTRL_MEAS, ctrlMeas)) return false;
  ctrlMeas = withField(ctrlMeas, mask, shift, value);
  if (!writeRegister(REG_CTRL_MEAS, ctrlMeas)) return false;
  return writeRegister(REG_CTRL_MEAS, static_cast<uint8_t>(ctrlMeas | previousMode));
}

// ctrl_hum takes effect only at the next ctrl_meas write, which here is the one restoring the
// mode.
bool BME280::setHumidityOversamplingAsleep(uint8_t osrs_h) {
  uint8_t ctrlMeas = 0;
  if (!readRegister(REG_CTRL_MEAS, ctrlMeas)) return false;
  const uint8_t previousMode = ctrlMeas & CTRL_MEAS_MODE_MASK;
  ctrlMeas = withField(ctrlMeas, CTRL_MEAS_MODE_MASK, CTRL_MEAS_MODE_SHIFT, MODE_SLEEP);
  if (!writeRegister(REG_CTRL_MEAS, ctrlMeas)) return false;
  uint8_t ctrlHum = 0;
  if (!readRegister(REG_CTRL_HUM, ctrlHum)) return false;
  ctrlHum = withField(ctrlHum, CTRL_HUM_OSRS_H_MASK, CTRL_HUM_OSRS_H_SHIFT, osrs_h);
  if (!writeRegister(REG_CTRL_HUM, ctrlHum)) return false;
  return writeRegister(REG_CTRL_MEAS, static_cast<uint8_t>(ctrlMeas | previousMode));
}

bool BME280::setMode(uint8_t mode) {
  uint8_t ctrlMeas = 0;
  if (!readRegister(REG_CTRL_MEAS, ctrlMeas)) return false;
  return writeRegister(REG_CTRL_MEAS,
                       withField(ctrlMeas, CTRL_MEAS_MODE_MASK, CTRL_MEAS_MODE_SHIFT, mode));
}

bool BME280::beginI2C(I2cBus& bus) {
  bus_ = &bus;
  delay(kPowerUpWaitMs);

  uint8_t id = 0;
  if (!readRegister(REG_ID, id)) return false;
  if (id != BME280_CHIP_ID && id != BMP280_CHIP_ID) return false;
  chipId_ = id;

  if (!readCalibration()) return false;
  const bool measuring =
      putToSleepForConfig() && updateConfig(CONFIG_T_SB_MASK, CONFIG_T_SB_SHIFT, T_SB_0_5_MS) &&
      updateConfig(CONFIG_FILTER_MASK, CONFIG_FILTER_SHIFT, FILTER_OFF) &&
      setCtrlMeasFieldAsleep(CTRL_MEAS_OSRS_P_MASK, CTRL_MEAS_OSRS_P_SHIFT, OSRS_X1) &&
      setHumidityOversamplingAsleep(OSRS_X1) &&
      setCtrlMeasFieldAsleep(CTRL_MEAS_OSRS_T_MASK, CTRL_MEAS_OSRS_T_SHIFT, OSRS_X1) &&
      setMode(MODE_NORMAL);
  if (measuring) delay(kFirstConversionWaitMs);
  return measuring;
}

float BME280::readTempC() {
  uint8_t raw[3];
  if (bus_ == nullptr || !readRegisters(REG_TEMP_MSB, raw, sizeof raw)) {
    fineTemperatureValid_ = false;
    return 0.0F;
  }
  t_fine = fineTemperature(rawCode20(raw), calibration_);
  fineTemperatureValid_ = true;
  return static_cast<float>(temperatureCentiCelsius(t_fine)) / 100.0F + settings.tempCorrection;
}

float BME280::readFloatHumidity() {
  if (chipId_ == BMP280_CHIP_ID) return 0.0F;
  uint8_t raw[2];
  if (bus_ == nullptr || !fineTemperatureValid_ || !readRegisters(REG_HUM_MSB, raw, sizeof raw)) {
    return 0.0F;
  }
  const int32_t adc_H = static_cast<int32_t>((uint32_t{raw[0]} << 8) | raw[1]);
  return static_cast<float>(humidityQ22_10(adc_H, t_fine, calibration_)) / 1024.0F;
}

float BME280::readFloatPressure() {
  uint8_t raw[3];
  if (bus_ == nullptr || !fineTemperatureValid_ || !readRegisters(REG_PRESS_MSB, raw, sizeof raw)) {
    return 0.0F;
  }
  return static_cast<float>(pressureQ24_8(rawCode20(raw), t_fine, calibration_)) / 256.0F;
}
