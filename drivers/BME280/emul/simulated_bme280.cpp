/*
 * Plays the chip's side of each bus message, with time passed in rather than kept by a timer. A
 * message first brings the conversion state up to its own time through noteTransfer and advanceTo,
 * and only then touches registers, so a finished conversion appears when someone next looks.
 * Writes go through writeRegister, where ctrl_meas starts or stops cycles; reads go through
 * readRegister, which changes nothing. Conversions turn the current air into raw codes with the
 * parsed calibration, while the driver reads the same calibration as bytes, so the two forms must
 * agree. Times passed in must not run backwards.
 */
#include "simulated_bme280.h"

#include <algorithm>
#include <cstring>

#include "bme280_registers.h"

namespace bme280::emul {
namespace {

using namespace bme280;

constexpr uint64_t kImUpdateUs = 2000;
// Comes to 0xFD: bit 1 of config is dropped on writing and reads back as 0.
constexpr uint8_t kConfigWritableBits = CONFIG_T_SB_MASK | CONFIG_FILTER_MASK | CONFIG_SPI3W_EN;
constexpr uint8_t kRegCalibBlock1Last = REG_CALIB00 + CALIB_BLOCK1_LENGTH - 1;
constexpr uint8_t kRegCalibBlock2Last = REG_CALIB26 + CALIB_BLOCK2_LENGTH - 1;
constexpr uint8_t kRegDataLast = REG_HUM_MSB + 1;

// Measurement time in microseconds per oversampling factor, from the datasheet's typical
// formula: 1 + 2*osT + (2*osP + 0.5) + (2*osH + 0.5) ms, terms of skipped quantities dropped.
constexpr uint64_t kBaseUs = 1000;
constexpr uint64_t kPerSampleUs = 2000;
constexpr uint64_t kPressureHumiditySetupUs = 500;

// Indexed by the 3-bit t_sb code, so the eight entries cover whatever the field can hold.
constexpr uint64_t kStandbyUs[8] = {500, 62500, 125000, 250000, 500000, 1000000, 10000, 20000};

// Code 3 gives 1 << 2, or 4 samples. Codes 6 and 7 have no name and count as x16.
unsigned oversamplingFactor(uint8_t code) {
  if (code == OSRS_SKIPPED) return 0;
  return 1u << (std::min<unsigned>(code, OSRS_X16) - 1);
}

// Each doubling of the samples adds a bit: x1 gives 16, x16 gives 20. The skipped test comes
// first, so a skipped quantity stays at 0 bits even with the filter on.
int codeBits(uint8_t code, bool filtered) {
  if (code == OSRS_SKIPPED) return 0;
  if (filtered) return 20;
  return 16 + std::min<int>(code, OSRS_X16) - 1;
}

void putLittleEndian(uint8_t* at, uint16_t word) {
  at[0] = static_cast<uint8_t>(word & 0xFF);
  at[1] = static_cast<uint8_t>(word >> 8);
}

// The most significant byte comes first: 519888 is 0x7EED0 and is stored as 7E ED 00.
void put20BitCode(uint8_t* at, int32_t code) {
  at[0] = static_cast<uint8_t>((code >> 12) & 0xFF);
  at[1] = static_cast<uint8_t>((code >> 4) & 0xFF);
  at[2] = static_cast<uint8_t>((code & 0x0F) << 4);  // xlsb bits 3:0 carry no data
}

int32_t read20BitCode(const uint8_t* at) {
  return (int32_t{at[0]} << 12) | (int32_t{at[1]} << 4) | (at[2] >> 4);
}

}  // namespace

// Lays the calibration words out as the register bytes a driver will read, the reverse of
// parseCalibration, then powers the chip on by way of reset.
SimulatedBme280::SimulatedBme280(uint8_t chipId, uint64_t powerOnUs,
                                 const bme280::Calibration& calibration)
    : chipId_(chipId), calibration_(calibration) {
  const bme280::Calibration& c = calibration_;
  std::memset(calibrationBlock1_, 0, sizeof calibrationBlock1_);
  const uint16_t words[12] = {
      c.dig_T1,
      static_cast<uint16_t>(c.dig_T2),
      static_cast<uint16_t>(c.dig_T3),
      c.dig_P1,
      static_cast<uint16_t>(c.dig_P2),
      static_cast<uint16_t>(c.dig_P3),
      static_cast<uint16_t>(c.dig_P4),
      static_cast<uint16_t>(c.dig_P5),
      static_cast<uint16_t>(c.dig_P6),
      static_cast<uint16_t>(c.dig_P7),
      static_cast<uint16_t>(c.dig_P8),
      static_cast<uint16_t>(c.dig_P9),
  };
  for (size_t i = 0; i < 12; ++i) putLittleEndian(calibrationBlock1_ + 2 * i, words[i]);
  calibrationBlock1_[25] = c.dig_H1;  // 0xA1; 0xA0 is unused

  // dig_H4 and dig_H5 are 12-bit words sharing the nibbles of 0xE5.
  const auto h4 = static_cast<uint16_t>(c.dig_H4) & 0x0FFF;
  // Masking to 12 bits drops the sign extension of negative words. With dig_H4 = 313 (0x139) and
  // dig_H5 = 50 (0x032), the bytes at 0xE4..0xE6 become 13 29 03: the shared byte holds H4's low
  // nibble below H5's.
  const auto h5 = static_cast<uint16_t>(c.dig_H5) & 0x0FFF;
  putLittleEndian(calibrationBlock2_, static_cast<uint16_t>(c.dig_H2));
  calibrationBlock2_[2] = c.dig_H3;
  calibrationBlock2_[3] = static_cast<uint8_t>(h4 >> 4);
  calibrationBlock2_[4] = static_cast<uint8_t>((h4 & 0x0F) | ((h5 & 0x0F) << 4));
  calibrationBlock2_[5] = static_cast<uint8_t>(h5 >> 4);
  calibrationBlock2_[6] = static_cast<uint8_t>(c.dig_H6);

  reset(powerOnUs);
}

// Data registers already filled stay as they are; the new air shows from the next convert() on.
void SimulatedBme280::setEnvironment(const Environment& environment) {
  environment_ = environment;
}

// The bytes are stored untouched for reading back, and calibration_ is parsed again so that
// conversions match what a driver works out from them.
void SimulatedBme280::loadCalibrationMemory(const uint8_t (&block1)[26],
                                            const uint8_t (&block2)[7]) {
  std::memcpy(calibrationBlock1_, block1, sizeof calibrationBlock1_);
  std::memcpy(calibrationBlock2_, block2, sizeof calibrationBlock2_);
  calibration_ = parseCalibration(block1, block2);
}

// Calls writeRegister directly, so these settings appear in neither the write log nor
// firstTransferUs_. The reset puts the chip to sleep first, without which config would be ignored
// after normal mode.
void SimulatedBme280::warmStart(uint8_t ctrlHum, uint8_t ctrlMeas, uint8_t config, uint64_t nowUs) {
  reset(nowUs);
  imUpdateUntilUs_ = nowUs;  // its calibration was copied long ago
  // In the order that lets every setting land: config asleep, ctrl_hum before ctrl_meas.
  writeRegister(REG_CONFIG, config, nowUs);
  writeRegister(REG_CTRL_HUM, ctrlHum, nowUs);
  writeRegister(REG_CTRL_MEAS, ctrlMeas, nowUs);
}

// Conversions go on filling dataRegisters_ underneath, so releaseData shows the latest one made.
void SimulatedBme280::holdData(const DataRegisters& bytes) {
  heldData_ = bytes;
  dataHeld_ = true;
}

void SimulatedBme280::releaseData() {
  dataHeld_ = false;
}

// Has to run before a message is handled: it settles the data registers once, and they then stay
// fixed for the whole burst.
void SimulatedBme280::noteTransfer(uint64_t nowUs) {
  if (!firstTransferUs_) firstTransferUs_ = nowUs;
  advanceTo(nowUs);
}

// Clears what a soft reset clears. Calibration, air, logs and held data survive, and cycleStartUs_
// can stay stale because it is not consulted in sleep mode.
void SimulatedBme280::reset(uint64_t nowUs) {
  pointer_ = 0;
  ctrlHum_ = 0;
  activeOsrsH_ = 0;
  ctrlMeas_ = 0;
  config_ = 0;
  mode_ = Mode::Sleep;
  conversionsDone_ = 0;
  imUpdateUntilUs_ = nowUs + kImUpdateUs;
  std::memcpy(dataRegisters_, kDataResetPattern.data(), sizeof dataRegisters_);
}

void SimulatedBme280::onWrite(const uint8_t* data, size_t length, uint64_t nowUs) {
  noteTransfer(nowUs);
  size_t i = 0;
  for (; i + 1 < length; i += 2) {
    if (writeLog_.size() < kLogLimit) writeLog_.push_back({data[i], data[i + 1]});
    // Set before the write is carried out, so that a soft reset still leaves the pointer at 0.
    pointer_ = data[i];
    writeRegister(data[i], data[i + 1], nowUs);
  }
  // An odd length leaves one byte over: F4 27 F7 writes ctrl_meas, then points at the pressure
  // registers.
  if (i < length) pointer_ = data[i];
}

void SimulatedBme280::onRead(uint8_t* buffer, size_t length, uint64_t nowUs) {
  noteTransfer(nowUs);
  if (readLog_.size() < kLogLimit) readLog_.push_back({pointer_, length});
  // The 8-bit pointer wraps from 0xFF to 0x00 and stays after the last byte read, where a read
  // without a new pointer carries on.
  for (size_t i = 0; i < length; ++i) buffer[i] = readRegister(pointer_++, nowUs);
}

RawCodes SimulatedBme280::dataCodes(uint64_t nowUs) {
  advanceTo(nowUs);
  const uint8_t* d = data();
  // Memory holds pressure, temperature, humidity; RawCodes wants temperature first. Held data is
  // decoded too, since data() picks the source.
  return {read20BitCode(d + 3), read20BitCode(d), (int32_t{d[6]} << 8) | d[7]};
}

void SimulatedBme280::writeRegister(uint8_t reg, uint8_t value, uint64_t nowUs) {
  switch (reg) {
    case REG_RESET:
      if (value == RESET_COMMAND) reset(nowUs);
      return;
    case REG_CTRL_HUM:
      ctrlHum_ = value & CTRL_HUM_OSRS_H_MASK;
      return;
    case REG_CTRL_MEAS:
      writeCtrlMeas(value, nowUs);
      return;
    case REG_CONFIG:
      if (mode_ != Mode::Normal) config_ = value & kConfigWritableBits;
      return;
    default:
      return;  // read-only or unused: the chip ignores it
  }
}

// Each write latches the humidity setting. Writing forced or normal mode restarts the cycle from
// nowUs, even if one was already running.
void SimulatedBme280::writeCtrlMeas(uint8_t value, uint64_t nowUs) {
  ctrlMeas_ = value;
  activeOsrsH_ = ctrlHum_;
  switch (value & CTRL_MEAS_MODE_MASK) {
    case MODE_SLEEP:
      mode_ = Mode::Sleep;  // a conversion under way is abandoned
      return;
    case MODE_NORMAL:
      mode_ = Mode::Normal;
      break;
    // Both 0b01 and 0b10 land here.
    default:
      mode_ = Mode::Forced;
      break;
  }
  cycleStartUs_ = nowUs;
  conversionsDone_ = 0;
}

uint8_t SimulatedBme280::readRegister(uint8_t reg, uint64_t nowUs) const {
  if (reg >= REG_CALIB00 && reg <= kRegCalibBlock1Last)
    return calibrationBlock1_[reg - REG_CALIB00];
  if (reg >= REG_CALIB26 && reg <= kRegCalibBlock2Last)
    return calibrationBlock2_[reg - REG_CALIB26];
  if (reg >= REG_PRESS_MSB && reg <= kRegDataLast) return data()[reg - REG_PRESS_MSB];
  switch (reg) {
    case REG_ID:
      return chipId_;
    case REG_CTRL_HUM:
      return ctrlHum_;
    case REG_STATUS:
      return static_cast<uint8_t>((measuring(nowUs) ? STATUS_MEASURING : 0) |
                                  (nowUs < imUpdateUntilUs_ ? STATUS_IM_UPDATE : 0));
    case REG_CTRL_MEAS: {
      // Forced mode falls back to sleep without a write, so the mode bits stored in ctrlMeas_ may
      // be out of date and are replaced by sleep.
      const uint8_t modeBits =
          mode_ == Mode::Sleep ? MODE_SLEEP : (ctrlMeas_ & CTRL_MEAS_MODE_MASK);
      return static_cast<uint8_t>((ctrlMeas_ & ~CTRL_MEAS_MODE_MASK) | modeBits);
    }
    case REG_CONFIG:
      return config_;
    default:
      return 0x00;  // the reset register and unused addresses
  }
}

// With ctrl_meas 0x27 and humidity at x1, this is 1000 + 2000 + 2500 + 2500 = 8000 us.
uint64_t SimulatedBme280::measurementTimeUs() const {
  const unsigned t =
      oversamplingFactor((ctrlMeas_ & CTRL_MEAS_OSRS_T_MASK) >> CTRL_MEAS_OSRS_T_SHIFT);
  const unsigned p =
      oversamplingFactor((ctrlMeas_ & CTRL_MEAS_OSRS_P_MASK) >> CTRL_MEAS_OSRS_P_SHIFT);
  const unsigned h = oversamplingFactor(activeOsrsH_);
  uint64_t us = kBaseUs + kPerSampleUs * t;
  if (p > 0) us += kPerSampleUs * p + kPressureHumiditySetupUs;
  if (h > 0) us += kPerSampleUs * h + kPressureHumiditySetupUs;
  return us;
}

uint64_t SimulatedBme280::standbyTimeUs() const {
  return kStandbyUs[(config_ & CONFIG_T_SB_MASK) >> CONFIG_T_SB_SHIFT];
}

bool SimulatedBme280::measuring(uint64_t nowUs) const {
  switch (mode_) {
    case Mode::Sleep:
      return false;
    case Mode::Forced:
      return nowUs < cycleStartUs_ + measurementTimeUs();
    case Mode::Normal:
      // The cycle repeats from cycleStartUs_: with 8000 us of measuring and 500 us of standby, the
      // bit is set for the first 8000 us of each 8500.
      return (nowUs - cycleStartUs_) % (measurementTimeUs() + standbyTimeUs()) <
             measurementTimeUs();
  }
  return false;
}

void SimulatedBme280::advanceTo(uint64_t nowUs) {
  if (mode_ == Mode::Sleep) return;
  const uint64_t measurement = measurementTimeUs();
  // Also keeps the unsigned subtraction below from going under zero.
  if (nowUs < cycleStartUs_ + measurement) return;
  if (mode_ == Mode::Forced) {
    convert();
    mode_ = Mode::Sleep;  // by itself, after its one cycle
    return;
  }
  // Counts finished cycles. With 8000 us measuring and 500 us standby, 8000 us elapsed gives 1 and
  // 16500 gives 2. Several cycles missed between messages need a single convert(), as only the
  // last result could still be read.
  const uint64_t done = (nowUs - cycleStartUs_ - measurement) / (measurement + standbyTimeUs()) + 1;
  if (done > conversionsDone_) {
    convert();
    conversionsDone_ = done;
  }
}

SignificantBits SimulatedBme280::significantBits() const {
  const bool filtered = ((config_ & CONFIG_FILTER_MASK) >> CONFIG_FILTER_SHIFT) != FILTER_OFF;
  return {
      codeBits((ctrlMeas_ & CTRL_MEAS_OSRS_T_MASK) >> CTRL_MEAS_OSRS_T_SHIFT, filtered),
      codeBits((ctrlMeas_ & CTRL_MEAS_OSRS_P_MASK) >> CTRL_MEAS_OSRS_P_SHIFT, filtered),
      activeOsrsH_ == OSRS_SKIPPED ? 0 : 16,
  };
}

// Skipped quantities come back from rawCodesFor as their skipped patterns and are stored like any
// other code.
void SimulatedBme280::convert() {
  const RawCodes codes = rawCodesFor(environment_, calibration_, significantBits());
  put20BitCode(dataRegisters_, codes.adcP);
  put20BitCode(dataRegisters_ + 3, codes.adcT);
  dataRegisters_[6] = static_cast<uint8_t>((codes.adcH >> 8) & 0xFF);
  dataRegisters_[7] = static_cast<uint8_t>(codes.adcH & 0xFF);
}

}  // namespace bme280::emul
