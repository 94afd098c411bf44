// Whatever a chip (or a counterfeit, or a failing bus) answers, the driver and the record
// builder must stay defined and keep the record inside its buffer.
//
// Input, read front to back (missing bytes read as 0):
//   chip id; fault byte (see applyFaults); ctrl_hum, ctrl_meas, config as found at start;
//   26 + 7 calibration bytes; then any number of 8-byte rounds of data registers
//   0xF7..0xFE, each followed by one output byte (bits 0..2: output levels).
#include <BME280.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "bme280_registers.h"
#include "emul/simulated_bme280.h"
#include "fake_clock.h"
#include "measurement_record.h"
#include "simulated_i2c_bus.h"

namespace {

using bme280::emul::SimulatedBme280;
using i2c_emul::SimulatedI2cBus;

constexpr uint8_t kAddress = 0x76;
constexpr size_t kMaxRounds = 64;
constexpr uint8_t kGuard = 0x5A;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return offset_ < size_ ? data_[offset_++] : 0; }
  bool exhausted() const { return offset_ >= size_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t offset_ = 0;
};

struct GuardedRecord {
  uint8_t before[16];
  char data[orvane::kRecordSize];
  uint8_t after[16];
};

void require(bool condition) {
  if (!condition) __builtin_trap();
}

// Bits 0..1: fault kind (none, address not acknowledged, bus held, other bus error); bits 2..7:
// which read the fault hits, or from which register write on writes are refused.
void applyFaults(SimulatedI2cBus& bus, uint8_t faults) {
  constexpr uint8_t kTargets[] = {bme280::REG_ID,        bme280::REG_CALIB00,  bme280::REG_CALIB26,
                                  bme280::REG_CTRL_MEAS, bme280::REG_TEMP_MSB, bme280::REG_HUM_MSB,
                                  bme280::REG_PRESS_MSB};
  const unsigned kind = faults & 0x03u;
  if (kind == 0) return;
  const unsigned which = (faults >> 2) % (std::size(kTargets) + 1);
  if (which == std::size(kTargets)) {
    bus.faults.nackWritesFrom = faults >> 5;
    return;
  }
  constexpr I2cStatus kFailures[] = {I2cStatus::AddressNack, I2cStatus::Timeout,
                                     I2cStatus::BusError};
  bus.faults.failReadsAfter = kTargets[which];
  bus.faults.readFailure = kFailures[kind - 1];
}

void checkRecord(const GuardedRecord& r) {
  for (const uint8_t g : r.before) require(g == kGuard);
  for (const uint8_t g : r.after) require(g == kGuard);
  require(std::memchr(r.data, '\0', sizeof r.data) != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  fakes::clock::reset();
  const uint8_t chipId = in.byte();
  SimulatedBme280 chip(chipId);
  SimulatedI2cBus bus;
  bus.setClock([]() -> uint64_t { return uint64_t{fakes::clock::now()} * 1000; });
  bus.attach(kAddress, chip);
  applyFaults(bus, in.byte());
  const uint8_t ctrlHum = in.byte();
  const uint8_t ctrlMeas = in.byte();
  const uint8_t config = in.byte();
  chip.warmStart(ctrlHum, ctrlMeas, config, 0);
  uint8_t block1[bme280::CALIB_BLOCK1_LENGTH];
  uint8_t block2[bme280::CALIB_BLOCK2_LENGTH];
  for (uint8_t& b : block1) b = in.byte();
  for (uint8_t& b : block2) b = in.byte();
  chip.loadCalibrationMemory(block1, block2);
  chip.holdData(SimulatedBme280::kDataResetPattern);

  BME280 sensor;
  sensor.settings.I2CAddress = kAddress;
  const bool started = sensor.beginI2C(bus);
  const bool knownChip = chipId == bme280::BME280_CHIP_ID || chipId == bme280::BMP280_CHIP_ID;
  if (!knownChip) require(!started && chip.writeLog().empty());

  GuardedRecord record;
  std::memset(&record, kGuard, sizeof record);
  for (size_t round = 0; round < kMaxRounds && (round == 0 || !in.exhausted()); ++round) {
    SimulatedBme280::DataRegisters dataRegisters;
    for (uint8_t& b : dataRegisters) b = in.byte();
    chip.holdData(dataRegisters);
    const uint8_t outputs = in.byte();

    const float temp = sensor.readTempC();
    const float humi = sensor.readFloatHumidity();
    const float pascals = sensor.readFloatPressure();
    require(std::isfinite(temp) && std::isfinite(pascals));
    require(humi >= 0.0F && humi <= 100.0F);
    if (!knownChip) require(temp == 0.0F && humi == 0.0F && pascals == 0.0F);

    const std::array<bool, 3> levels{(outputs & 1) != 0, (outputs & 2) != 0, (outputs & 4) != 0};
    orvane::buildRecord(record.data, orvane::RecordLayout::FixedFieldsWithOutputs,
                        {temp, humi, pascals / 100.0F}, levels);
    checkRecord(record);
    require(std::strlen(record.data) == 20);
    orvane::buildRecord(record.data, orvane::RecordLayout::NumbersRunTogether,
                        {temp, humi, pascals}, levels);
    checkRecord(record);
  }
  return 0;
}
