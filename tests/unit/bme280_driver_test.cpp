#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <vector>

#include "BME280.h"
#include "bme280_registers.h"
#include "emul/example_calibration.h"
#include "emul/simulated_bme280.h"
#include "fake_clock.h"
#include "simulated_i2c_bus.h"

namespace {

using bme280::emul::SimulatedBme280;
using Read = SimulatedBme280::BurstRead;

constexpr uint8_t kAddress = 0x76;

// The example calibration's worked raw codes in the data registers (press, temp, hum), and
// the results they compensate to.
constexpr SimulatedBme280::DataRegisters kExampleData = {
    0x65, 0x5A, 0xC0,  // adc_P 415148
    0x7E, 0xED, 0x00,  // adc_T 519888
    0x6E, 0x5B,        // adc_H
};
constexpr float kTemperature = bme280::example::kCentiCelsius / 100.0F;
constexpr float kPressure = static_cast<float>(bme280::example::kPressureQ24_8 / 256.0);
constexpr float kHumidity = 46348 / 1024.0F;

// A register write with what ctrl_meas held when it arrived.
struct Write {
  uint8_t reg;
  uint8_t value;
  uint8_t ctrlMeasBefore;
  bool operator==(const Write&) const = default;
};

uint64_t fakeClockUs() {
  return uint64_t{fakes::clock::now()} * 1000;
}

class BME280Test : public testing::Test {
 protected:
  void SetUp() override {
    fakes::clock::reset();
    sensor.settings.I2CAddress = kAddress;
  }

  // A chip at `address` on a fresh bus, carrying the example calibration and data, powered
  // up at time 0.
  SimulatedBme280& attachExampleChip(uint8_t chipId = bme280::BME280_CHIP_ID,
                                     uint8_t address = kAddress) {
    chip.emplace(chipId);
    chip->holdData(kExampleData);
    bus.detachAll();
    bus.faults = {};
    bus.setClock(fakeClockUs);
    bus.attach(address, *chip);
    return *chip;
  }

  // The chip's write log, each write with the ctrl_meas value it found.
  std::vector<Write> writes(uint8_t ctrlMeasAtStart = 0) const {
    std::vector<Write> result;
    uint8_t ctrlMeas = ctrlMeasAtStart;
    for (const SimulatedBme280::Write& w : chip->writeLog()) {
      result.push_back({w.reg, w.value, ctrlMeas});
      if (w.reg == bme280::REG_CTRL_MEAS) ctrlMeas = w.value;
    }
    return result;
  }

  // What the chip's registers read now.
  uint8_t registerValue(uint8_t reg) {
    uint8_t value = 0;
    chip->onWrite(&reg, 1, fakeClockUs());
    chip->onRead(&value, 1, fakeClockUs());
    return value;
  }

  struct Readings {
    float temperature, humidity, pressure;
  };
  Readings readAll() {
    const float t = sensor.readTempC();
    const float h = sensor.readFloatHumidity();
    return {t, h, sensor.readFloatPressure()};
  }

  std::optional<SimulatedBme280> chip;
  i2c_emul::SimulatedI2cBus bus;
  BME280 sensor;
};

TEST_F(BME280Test, StartWritesTheSettingsInOrderOnAFreshChip) {
  attachExampleChip();
  ASSERT_TRUE(sensor.beginI2C(bus));
  // The mode each write found in ctrl_meas is logged too: config is written asleep, and
  // every oversampling change is made asleep with the previous mode (sleep) put back.
  const std::vector<Write> expected = {
      {0xF5, 0x00, 0x00},  // t_sb 0.5 ms
      {0xF5, 0x00, 0x00},  // filter off
      {0xF4, 0x00, 0x00},  // sleep
      {0xF4, 0x04, 0x00},  // osrs_p x1
      {0xF4, 0x04, 0x04},  // previous mode
      {0xF4, 0x04, 0x04},  // sleep
      {0xF2, 0x01, 0x04},  // osrs_h x1 ...
      {0xF4, 0x04, 0x04},  // ... latched by this ctrl_meas write, restoring the mode
      {0xF4, 0x04, 0x04},  // sleep
      {0xF4, 0x24, 0x04},  // osrs_t x1
      {0xF4, 0x24, 0x24},  // previous mode
      {0xF4, 0x27, 0x24},  // normal mode
  };
  EXPECT_EQ(writes(), expected);
  EXPECT_EQ(chip->firstTransferUs(), 2000u);  // 2 ms after power-up, not sooner
  // Returns only once the first conversion (at most 9.3 ms at x1) is in the data registers.
  EXPECT_GE(fakes::clock::now(), 2u + 10u);
}

TEST_F(BME280Test, StartAfterAWarmRestartConfiguresAsleep) {
  attachExampleChip();
  // osrs_h x16; x16, x16, normal mode: config writes could be ignored; t_sb 1000 ms,
  // filter 16, spi3w_en.
  chip->warmStart(0x05, 0xB7, 0xB1, 0);
  ASSERT_TRUE(sensor.beginI2C(bus));

  const std::vector<Write> log = writes(0xB7);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), (Write{0xF4, 0xB4, 0xB7}));  // to sleep first
  for (const Write& w : log) {
    if (w.reg == 0xF5 || w.reg == 0xF2) {
      EXPECT_EQ(w.ctrlMeasBefore & bme280::CTRL_MEAS_MODE_MASK, bme280::MODE_SLEEP);
    }
  }
  EXPECT_EQ(registerValue(0xF2), 0x01);
  EXPECT_EQ(registerValue(0xF4), 0x27);
  EXPECT_EQ(registerValue(0xF5), 0x01);  // the 3-wire bit is not ours to change
  EXPECT_EQ(log.back(), (Write{0xF4, 0x27, 0x24}));
}

TEST_F(BME280Test, ChipIdDecidesWhetherToStart) {
  struct Case {
    uint8_t id;
    bool accepted;
  };
  const Case cases[] = {{0x60, true},  {0x58, true},  {0x00, false}, {0x56, false},
                        {0x61, false}, {0x80, false}, {0xFF, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "id 0x" << std::hex << int{c.id});
    attachExampleChip(c.id);
    BME280 fresh;
    fresh.settings.I2CAddress = kAddress;
    EXPECT_EQ(fresh.beginI2C(bus), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(chip->writeLog().size(), 12u);
      EXPECT_EQ(fresh.readTempC(), kTemperature);
      EXPECT_EQ(fresh.readFloatPressure(), kPressure);
    } else {
      // Only the id was read; nothing written, calibration still zero.
      EXPECT_TRUE(chip->writeLog().empty());
      EXPECT_EQ(chip->readLog(), (std::vector<Read>{{0xD0, 1}}));
      EXPECT_EQ(fresh.readTempC(), 0.0F);
      EXPECT_EQ(fresh.readFloatHumidity(), 0.0F);
      EXPECT_EQ(fresh.readFloatPressure(), 0.0F);
    }
  }
}

TEST_F(BME280Test, AbsentSensorReadsZero) {
  // Nothing answers at 0x76 (a chip strapped to 0x77 does not count).
  attachExampleChip(bme280::BME280_CHIP_ID, 0x77);
  EXPECT_FALSE(sensor.beginI2C(bus));
  EXPECT_TRUE(chip->writeLog().empty());
  const Readings r = readAll();
  EXPECT_EQ(r.temperature, 0.0F);
  EXPECT_EQ(r.humidity, 0.0F);
  EXPECT_EQ(r.pressure, 0.0F);
}

TEST_F(BME280Test, StuckBusAtStartReadsZero) {
  attachExampleChip();
  bus.faults.lineHeld = true;
  EXPECT_FALSE(sensor.beginI2C(bus));
  const Readings r = readAll();
  EXPECT_EQ(r.temperature, 0.0F);
  EXPECT_EQ(r.humidity, 0.0F);
  EXPECT_EQ(r.pressure, 0.0F);
  // Let go, the chip was never configured, so it is still asleep: a restart is what helps.
  bus.faults = {};
  EXPECT_TRUE(chip->writeLog().empty());
  EXPECT_EQ(sensor.readTempC(), 0.0F);
}

TEST_F(BME280Test, ReadsBeforeStartReadZero) {
  attachExampleChip();
  const Readings r = readAll();
  EXPECT_EQ(r.temperature, 0.0F);
  EXPECT_EQ(r.humidity, 0.0F);
  EXPECT_EQ(r.pressure, 0.0F);
}

TEST_F(BME280Test, EachReadBurstsItsRegistersAtTheTimeOfTheCall) {
  attachExampleChip();
  ASSERT_TRUE(sensor.beginI2C(bus));
  const size_t startReads = chip->readLog().size();

  Readings r = readAll();
  EXPECT_EQ(r.temperature, kTemperature);
  EXPECT_EQ(sensor.t_fine, 128422);
  EXPECT_EQ(r.humidity, kHumidity);
  EXPECT_EQ(r.pressure, kPressure);
  EXPECT_EQ(std::vector<Read>(chip->readLog().begin() + static_cast<long>(startReads),
                              chip->readLog().end()),
            (std::vector<Read>{{0xFA, 3}, {0xFD, 2}, {0xF7, 3}}));

  // A new conversion lands: the next reads see it.
  SimulatedBme280::DataRegisters next = kExampleData;
  next[6] = 0xFF;  // hum_msb, hum_lsb
  next[7] = 0xFF;
  next[0] = 0x00;  // press_msb, press_lsb, press_xlsb
  next[1] = 0x00;
  next[2] = 0x00;
  chip->holdData(next);
  r = readAll();
  EXPECT_EQ(r.temperature, kTemperature);
  EXPECT_EQ(r.humidity, 100.0F);
  EXPECT_NE(r.pressure, kPressure);
}

TEST_F(BME280Test, TemperatureCorrectionIsAddedToTemperatureOnly) {
  attachExampleChip();
  ASSERT_TRUE(sensor.beginI2C(bus));
  sensor.settings.tempCorrection = -1.5F;
  const Readings r = readAll();
  EXPECT_EQ(r.temperature, kTemperature - 1.5F);
  EXPECT_EQ(r.humidity, kHumidity);
  EXPECT_EQ(r.pressure, kPressure);
}

TEST_F(BME280Test, Bmp280HasNoHumidity) {
  attachExampleChip(bme280::BMP280_CHIP_ID);
  ASSERT_TRUE(sensor.beginI2C(bus));
  const size_t startReads = chip->readLog().size();
  const Readings r = readAll();
  EXPECT_EQ(r.temperature, kTemperature);
  EXPECT_EQ(r.humidity, 0.0F);
  EXPECT_EQ(r.pressure, kPressure);
  EXPECT_EQ(std::vector<Read>(chip->readLog().begin() + static_cast<long>(startReads),
                              chip->readLog().end()),
            (std::vector<Read>{{0xFA, 3}, {0xF7, 3}}));
}

// A read the bus does not complete gives 0, never a value built from missing bytes; without
// a temperature, humidity and pressure cannot be compensated and give 0 as well.
TEST_F(BME280Test, FailedReadsGiveZero) {
  struct Case {
    uint8_t reg;
    I2cStatus failure;
    Readings expected;
  };
  const Case cases[] = {
      {0xFA, I2cStatus::Timeout, {0.0F, 0.0F, 0.0F}},
      {0xFA, I2cStatus::AddressNack, {0.0F, 0.0F, 0.0F}},
      {0xFA, I2cStatus::BusError, {0.0F, 0.0F, 0.0F}},
      {0xFD, I2cStatus::Timeout, {kTemperature, 0.0F, kPressure}},
      {0xFD, I2cStatus::AddressNack, {kTemperature, 0.0F, kPressure}},
      {0xF7, I2cStatus::Timeout, {kTemperature, kHumidity, 0.0F}},
      {0xF7, I2cStatus::BusError, {kTemperature, kHumidity, 0.0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "register 0x" << std::hex << int{c.reg} << " status "
                                    << static_cast<int>(c.failure));
    attachExampleChip();
    BME280 fresh;
    fresh.settings.I2CAddress = kAddress;
    ASSERT_TRUE(fresh.beginI2C(bus));
    // A good round first, so a stale value could show through.
    fresh.readTempC();
    bus.faults.failReadsAfter = c.reg;
    bus.faults.readFailure = c.failure;
    const float t = fresh.readTempC();
    const float h = fresh.readFloatHumidity();
    const float p = fresh.readFloatPressure();
    EXPECT_EQ(t, c.expected.temperature);
    EXPECT_EQ(h, c.expected.humidity);
    EXPECT_EQ(p, c.expected.pressure);

    // Once the bus recovers, so do the readings.
    bus.faults = {};
    const float t2 = fresh.readTempC();
    EXPECT_EQ(t2, kTemperature);
    EXPECT_EQ(fresh.readFloatHumidity(), kHumidity);
    EXPECT_EQ(fresh.readFloatPressure(), kPressure);
  }
}

TEST_F(BME280Test, IncompleteCalibrationIsNotUsed) {
  for (const uint8_t block : {uint8_t{0x88}, uint8_t{0xE1}}) {
    SCOPED_TRACE(int{block});
    attachExampleChip();
    bus.faults.failReadsAfter = block;
    BME280 fresh;
    fresh.settings.I2CAddress = kAddress;
    EXPECT_FALSE(fresh.beginI2C(bus));
    EXPECT_TRUE(chip->writeLog().empty());
    bus.faults = {};
    EXPECT_EQ(fresh.readTempC(), 0.0F);
    EXPECT_EQ(fresh.readFloatHumidity(), 0.0F);
    EXPECT_EQ(fresh.readFloatPressure(), 0.0F);
  }
}

TEST_F(BME280Test, StartStopsAtTheFirstFailedWrite) {
  attachExampleChip();
  bus.faults.nackWritesFrom = 4;
  EXPECT_FALSE(sensor.beginI2C(bus));
  EXPECT_EQ(chip->writeLog().size(), 4u);
}

}  // namespace
