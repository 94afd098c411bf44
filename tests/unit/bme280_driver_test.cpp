#include <gtest/gtest.h>

#include <vector>

#include "BME280.h"
#include "bme280_registers.h"
#include "fake_clock.h"
#include "fake_i2c_bus.h"

namespace {

using fakes::FakeI2cBus;
using Write = FakeI2cBus::RegisterWrite;
using Read = FakeI2cBus::BurstRead;
using Fault = FakeI2cBus::Fault;

constexpr uint8_t kAddress = 0x76;

// The datasheet's worked example (temperature, pressure) and a typical chip's humidity words,
// as they sit in the calibration registers.
constexpr uint8_t kCalibration1[26] = {0x70, 0x6B, 0x43, 0x67, 0x18, 0xFC, 0x7D, 0x8E, 0x43,
                                       0xD6, 0xD0, 0x0B, 0x27, 0x0B, 0x8C, 0x00, 0xF9, 0xFF,
                                       0x8C, 0x3C, 0xF8, 0xC6, 0x70, 0x17, 0x00, 0x4B};
constexpr uint8_t kCalibration2[7] = {0x6A, 0x01, 0x00, 0x13, 0x29, 0x03, 0x1E};

// Raw codes of the worked example, and the results they compensate to there.
constexpr uint8_t kRawPressure[3] = {0x65, 0x5A, 0xC0};     // adc_P 415148
constexpr uint8_t kRawTemperature[3] = {0x7E, 0xED, 0x00};  // adc_T 519888
constexpr uint8_t kRawHumidity[2] = {0x6E, 0x5B};
constexpr float kTemperature = 2508 / 100.0F;
constexpr float kPressure = static_cast<float>(25767233 / 256.0);  // 100653.25
constexpr float kHumidity = 46348 / 1024.0F;

class BME280Test : public testing::Test {
 protected:
  void SetUp() override {
    fakes::clock::reset();
    bus().reset();
    wire.setSDA(20);
    wire.setSCL(21);
    wire.begin();
    sensor.settings.I2CAddress = kAddress;
  }

  static FakeI2cBus& bus() { return FakeI2cBus::instance(); }

  static void attachExampleChip(uint8_t chipId = bme280::BME280_CHIP_ID) {
    bus().attach(kAddress, chipId);
    auto& r = bus().registers;
    std::copy(std::begin(kCalibration1), std::end(kCalibration1), r.begin() + 0x88);
    std::copy(std::begin(kCalibration2), std::end(kCalibration2), r.begin() + 0xE1);
    std::copy(std::begin(kRawPressure), std::end(kRawPressure), r.begin() + 0xF7);
    std::copy(std::begin(kRawTemperature), std::end(kRawTemperature), r.begin() + 0xFA);
    std::copy(std::begin(kRawHumidity), std::end(kRawHumidity), r.begin() + 0xFD);
  }

  struct Readings {
    float temperature, humidity, pressure;
  };
  Readings readAll() {
    const float t = sensor.readTempC();
    const float h = sensor.readFloatHumidity();
    return {t, h, sensor.readFloatPressure()};
  }

  TwoWire wire{0};
  BME280 sensor;
};

TEST_F(BME280Test, StartWritesTheSettingsInOrderOnAFreshChip) {
  attachExampleChip();
  ASSERT_TRUE(sensor.beginI2C(wire));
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
  EXPECT_EQ(bus().writes, expected);
  EXPECT_EQ(bus().firstTransactionAtMs, 2);  // 2 ms after power-up, not sooner
  // Returns only once the first conversion (at most 9.3 ms at x1) is in the data registers.
  EXPECT_GE(fakes::clock::now(), 2u + 10u);
}

TEST_F(BME280Test, StartAfterAWarmRestartConfiguresAsleep) {
  attachExampleChip();
  auto& r = bus().registers;
  r[0xF2] = 0x05;  // osrs_h x16
  r[0xF4] = 0xB7;  // x16, x16, normal mode: config writes could be ignored
  r[0xF5] = 0xB1;  // t_sb 1000 ms, filter 16, spi3w_en
  ASSERT_TRUE(sensor.beginI2C(wire));

  ASSERT_FALSE(bus().writes.empty());
  EXPECT_EQ(bus().writes.front(), (Write{0xF4, 0xB4, 0xB7}));  // to sleep first
  for (const Write& w : bus().writes) {
    if (w.reg == 0xF5 || w.reg == 0xF2) {
      EXPECT_EQ(w.ctrlMeasBefore & bme280::CTRL_MEAS_MODE_MASK, bme280::MODE_SLEEP);
    }
  }
  EXPECT_EQ(r[0xF2], 0x01);
  EXPECT_EQ(r[0xF4], 0x27);
  EXPECT_EQ(r[0xF5], 0x01);  // the 3-wire bit is not ours to change
  EXPECT_EQ(bus().writes.back(), (Write{0xF4, 0x27, 0x24}));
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
    bus().reset();
    attachExampleChip(c.id);
    BME280 fresh;
    fresh.settings.I2CAddress = kAddress;
    EXPECT_EQ(fresh.beginI2C(wire), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(bus().writes.size(), 12u);
      EXPECT_EQ(fresh.readTempC(), kTemperature);
      EXPECT_EQ(fresh.readFloatPressure(), kPressure);
    } else {
      // Only the id was read; nothing written, calibration still zero.
      EXPECT_TRUE(bus().writes.empty());
      EXPECT_EQ(bus().reads, (std::vector<Read>{{0xD0, 1}}));
      EXPECT_EQ(fresh.readTempC(), 0.0F);
      EXPECT_EQ(fresh.readFloatHumidity(), 0.0F);
      EXPECT_EQ(fresh.readFloatPressure(), 0.0F);
    }
  }
}

TEST_F(BME280Test, AbsentSensorReadsZero) {
  // Nothing answers at 0x76 (a chip strapped to 0x77 does not count).
  bus().attach(0x77, bme280::BME280_CHIP_ID);
  EXPECT_FALSE(sensor.beginI2C(wire));
  EXPECT_TRUE(bus().writes.empty());
  const Readings r = readAll();
  EXPECT_EQ(r.temperature, 0.0F);
  EXPECT_EQ(r.humidity, 0.0F);
  EXPECT_EQ(r.pressure, 0.0F);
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
  ASSERT_TRUE(sensor.beginI2C(wire));
  bus().reads.clear();

  Readings r = readAll();
  EXPECT_EQ(r.temperature, kTemperature);
  EXPECT_EQ(sensor.t_fine, 128422);
  EXPECT_EQ(r.humidity, kHumidity);
  EXPECT_EQ(r.pressure, kPressure);
  EXPECT_EQ(bus().reads, (std::vector<Read>{{0xFA, 3}, {0xFD, 2}, {0xF7, 3}}));

  // A new conversion lands: the next reads see it.
  auto& regs = bus().registers;
  regs[0xFD] = 0xFF;
  regs[0xFE] = 0xFF;
  regs[0xF7] = 0x00;
  regs[0xF8] = 0x00;
  regs[0xF9] = 0x00;
  r = readAll();
  EXPECT_EQ(r.temperature, kTemperature);
  EXPECT_EQ(r.humidity, 100.0F);
  EXPECT_NE(r.pressure, kPressure);
}

TEST_F(BME280Test, TemperatureCorrectionIsAddedToTemperatureOnly) {
  attachExampleChip();
  ASSERT_TRUE(sensor.beginI2C(wire));
  sensor.settings.tempCorrection = -1.5F;
  const Readings r = readAll();
  EXPECT_EQ(r.temperature, kTemperature - 1.5F);
  EXPECT_EQ(r.humidity, kHumidity);
  EXPECT_EQ(r.pressure, kPressure);
}

TEST_F(BME280Test, Bmp280HasNoHumidity) {
  attachExampleChip(bme280::BMP280_CHIP_ID);
  ASSERT_TRUE(sensor.beginI2C(wire));
  bus().reads.clear();
  const Readings r = readAll();
  EXPECT_EQ(r.temperature, kTemperature);
  EXPECT_EQ(r.humidity, 0.0F);
  EXPECT_EQ(r.pressure, kPressure);
  EXPECT_EQ(bus().reads, (std::vector<Read>{{0xFA, 3}, {0xF7, 3}}));
}

// A read the bus does not complete gives 0, never a value built from missing bytes; without
// a temperature, humidity and pressure cannot be compensated and give 0 as well.
TEST_F(BME280Test, FailedReadsGiveZero) {
  struct Case {
    uint8_t reg;
    Fault fault;
    Readings expected;
  };
  const Case cases[] = {
      {0xFA, Fault::ShortRead, {0.0F, 0.0F, 0.0F}},
      {0xFA, Fault::AddressNack, {0.0F, 0.0F, 0.0F}},
      {0xFA, Fault::NothingRead, {0.0F, 0.0F, 0.0F}},
      {0xFD, Fault::ShortRead, {kTemperature, 0.0F, kPressure}},
      {0xFD, Fault::AddressNack, {kTemperature, 0.0F, kPressure}},
      {0xF7, Fault::ShortRead, {kTemperature, kHumidity, 0.0F}},
      {0xF7, Fault::NothingRead, {kTemperature, kHumidity, 0.0F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "register 0x" << std::hex << int{c.reg} << " fault "
                                    << static_cast<int>(c.fault));
    bus().reset();
    attachExampleChip();
    BME280 fresh;
    fresh.settings.I2CAddress = kAddress;
    ASSERT_TRUE(fresh.beginI2C(wire));
    // A good round first, so a stale value could show through.
    fresh.readTempC();
    bus().readFaults[c.reg] = c.fault;
    const float t = fresh.readTempC();
    const float h = fresh.readFloatHumidity();
    const float p = fresh.readFloatPressure();
    EXPECT_EQ(t, c.expected.temperature);
    EXPECT_EQ(h, c.expected.humidity);
    EXPECT_EQ(p, c.expected.pressure);

    // Once the bus recovers, so do the readings.
    bus().readFaults.clear();
    const float t2 = fresh.readTempC();
    EXPECT_EQ(t2, kTemperature);
    EXPECT_EQ(fresh.readFloatHumidity(), kHumidity);
    EXPECT_EQ(fresh.readFloatPressure(), kPressure);
  }
}

TEST_F(BME280Test, IncompleteCalibrationIsNotUsed) {
  for (const uint8_t block : {uint8_t{0x88}, uint8_t{0xE1}}) {
    SCOPED_TRACE(int{block});
    bus().reset();
    attachExampleChip();
    bus().readFaults[block] = Fault::ShortRead;
    BME280 fresh;
    fresh.settings.I2CAddress = kAddress;
    EXPECT_FALSE(fresh.beginI2C(wire));
    EXPECT_TRUE(bus().writes.empty());
    bus().readFaults.clear();
    EXPECT_EQ(fresh.readTempC(), 0.0F);
    EXPECT_EQ(fresh.readFloatHumidity(), 0.0F);
    EXPECT_EQ(fresh.readFloatPressure(), 0.0F);
  }
}

TEST_F(BME280Test, StartStopsAtTheFirstFailedWrite) {
  attachExampleChip();
  bus().failWritesFrom = 4;
  EXPECT_FALSE(sensor.beginI2C(wire));
  EXPECT_EQ(bus().writes.size(), 4u);
}

}  // namespace
