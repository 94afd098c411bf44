// A simulated Bosch BME280: its register file with the chip's behaviour and the air it
// measures. It is a target on a simulated I2C bus (i2c_emul), which decides whether it is
// reached and carries the bus's faults; the host board attaches it to its profile's bus, tests
// to a bus of their own.
//
// - Registers: calibration memory (the example calibration unless given another), chip id,
//   reset, ctrl_hum, status, ctrl_meas, config and the data registers (0x80 00 00 until the
//   first conversion).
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

#include <i2c_target.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "bme280_address.h"
#include "bme280_calibration.h"
#include "environment.h"
#include "example_calibration.h"
#include "raw_codes.h"

namespace bme280::emul {

class SimulatedBme280 final : public i2c_emul::I2cTarget {
 public:
  struct Write {
    uint8_t reg;
    uint8_t value;
    bool operator==(const Write&) const = default;
  };
  struct BurstRead {
    uint8_t firstRegister;
    size_t length;
    bool operator==(const BurstRead&) const = default;
  };
  using DataRegisters = std::array<uint8_t, 8>;  // 0xF7..0xFE

  // Where the chip answers: SDO to ground, or to VDDIO.
  static constexpr uint8_t kAddressSdoLow = bme280::kAddressSdoLow;
  static constexpr uint8_t kAddressSdoHigh = bme280::kAddressSdoHigh;
  // The logs keep the first entries only; start-up makes a handful.
  static constexpr size_t kLogLimit = 4096;
  static constexpr DataRegisters kDataResetPattern = {0x80, 0x00, 0x00, 0x80,
                                                      0x00, 0x00, 0x80, 0x00};

  static bme280::Calibration typicalCalibration() { return example::kCalibration; }

  explicit SimulatedBme280(uint8_t chipId, uint64_t powerOnUs = 0,
                           const bme280::Calibration& calibration = example::kCalibration);

  void setEnvironment(const Environment& environment);
  const Environment& environment() const { return environment_; }

  // Calibration memory exactly as given, however odd; conversions use what it parses to.
  void loadCalibrationMemory(const uint8_t (&block1)[26], const uint8_t (&block2)[7]);
  // The settings a run before a board reset left behind, the chip having kept its power.
  void warmStart(uint8_t ctrlHum, uint8_t ctrlMeas, uint8_t config, uint64_t nowUs);
  // The data registers read exactly `bytes` until released, whatever conversions do: a chip
  // reporting codes from elsewhere, or one that reset itself (kDataResetPattern).
  void holdData(const DataRegisters& bytes);
  void releaseData();

  // --- As a target: the bytes of one write message after address+W, (register, value) pairs
  // with perhaps a lone pointer byte last; and one read message filling all of `buffer`.
  void onWrite(const uint8_t* data, size_t length, uint64_t nowUs) override;
  void onRead(uint8_t* buffer, size_t length, uint64_t nowUs) override;

  // Every (register, value) pair that reached the chip, in order, whether or not the chip took
  // it (a read-only register ignores it).
  const std::vector<Write>& writeLog() const { return writeLog_; }
  // Every burst read that reached the chip, by its first register.
  const std::vector<BurstRead>& readLog() const { return readLog_; }
  // When the first message reached the chip; none yet if empty.
  std::optional<uint64_t> firstTransferUs() const { return firstTransferUs_; }
  const bme280::Calibration& calibration() const { return calibration_; }
  // The codes in the data registers as of `nowUs`.
  RawCodes dataCodes(uint64_t nowUs);

 private:
  enum class Mode : uint8_t { Sleep, Forced, Normal };

  void noteTransfer(uint64_t nowUs);
  void reset(uint64_t nowUs);
  void advanceTo(uint64_t nowUs);
  void writeRegister(uint8_t reg, uint8_t value, uint64_t nowUs);
  void writeCtrlMeas(uint8_t value, uint64_t nowUs);
  uint8_t readRegister(uint8_t reg, uint64_t nowUs) const;
  const uint8_t* data() const { return dataHeld_ ? heldData_.data() : dataRegisters_; }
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
  uint8_t dataRegisters_[8];
  bool dataHeld_ = false;
  DataRegisters heldData_{};

  std::vector<Write> writeLog_;
  std::vector<BurstRead> readLog_;
  std::optional<uint64_t> firstTransferUs_;
};

}  // namespace bme280::emul
