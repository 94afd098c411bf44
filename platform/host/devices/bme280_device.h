// A simulated Bosch BME280 on the virtual I2C bus: its register file with the chip's
// behaviour, and air it measures.
//
// - Registers: calibration memory of a plausible real chip, chip id, reset, ctrl_hum, status,
//   ctrl_meas, config and the data registers (0x80 00 00 until the first conversion).
// - Writes are (register, value) pairs; a lone last byte only sets the read pointer. Reads
//   auto-increment from the pointer. The data registers change only between transactions, so
//   one burst always reads one conversion.
// - ctrl_hum takes effect at the next ctrl_meas write. config writes are ignored in normal
//   mode, which the chip is allowed to do, so a driver that relies on them shows up here.
// - Sleep, forced and normal mode with the datasheet's typical measurement time; normal mode
//   makes a fresh conversion every period (measurement time + t_sb). `measuring` reads 1 while
//   a conversion runs, `im_update` for 2 ms after power-on and soft reset (0xB6 to 0xE0).
// - A conversion reports the raw codes nearest the air set by setEnvironment, through this
//   chip's own calibration, with the significant bits the oversampling and filter give. The
//   IIR filter's smoothing itself is not modelled: with the filter on, codes carry 20 bits.
#pragma once

#include <bme280_calibration.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "bme280_raw_codes.h"
#include "environment.h"
#include "i2c_bus.h"

namespace host::devices {

class Bme280Device final : public I2cDevice {
 public:
  struct Write {
    uint8_t reg;
    uint8_t value;
    bool operator==(const Write&) const = default;
  };

  // The log keeps the first writes only; start-up makes a handful.
  static constexpr size_t kWriteLogLimit = 4096;

  // The datasheet's example calibration for temperature and pressure, and humidity words of a
  // typical chip.
  static bme280::Calibration typicalCalibration();

  explicit Bme280Device(uint8_t chipId, uint64_t powerOnUs = 0,
                        const bme280::Calibration& calibration = typicalCalibration());

  void setEnvironment(const Environment& environment);
  const Environment& environment() const { return environment_; }

  void onWrite(const uint8_t* data, size_t length, uint64_t nowUs) override;
  void onRead(uint8_t* buffer, size_t length, uint64_t nowUs) override;

  // Every (register, value) pair received, in order, whether or not the chip took it.
  const std::vector<Write>& writeLog() const { return writeLog_; }
  const bme280::Calibration& calibration() const { return calibration_; }
  // The codes in the data registers as of `nowUs`.
  RawCodes dataCodes(uint64_t nowUs);

 private:
  enum class Mode : uint8_t { Sleep, Forced, Normal };

  void reset(uint64_t nowUs);
  void advanceTo(uint64_t nowUs);
  void writeRegister(uint8_t reg, uint8_t value, uint64_t nowUs);
  void writeCtrlMeas(uint8_t value, uint64_t nowUs);
  uint8_t readRegister(uint8_t reg, uint64_t nowUs) const;
  bool measuring(uint64_t nowUs) const;
  uint64_t measurementTimeUs() const;
  uint64_t standbyTimeUs() const;
  void convert();
  SignificantBits significantBits() const;

  uint8_t chipId_;
  bme280::Calibration calibration_;
  uint8_t calibrationBlock1_[26];
  uint8_t calibrationBlock2_[7];
  Environment environment_;

  uint8_t pointer_ = 0;
  uint8_t ctrlHum_ = 0;      // as written
  uint8_t activeOsrsH_ = 0;  // latched at the last ctrl_meas write
  uint8_t ctrlMeas_ = 0;
  uint8_t config_ = 0;
  Mode mode_ = Mode::Sleep;
  uint64_t cycleStartUs_ = 0;  // normal: when the first cycle began; forced: when it began
  uint64_t conversionsDone_ = 0;
  uint64_t imUpdateUntilUs_ = 0;
  uint8_t dataRegisters_[8];  // 0xF7..0xFE

  std::vector<Write> writeLog_;
};

}  // namespace host::devices
