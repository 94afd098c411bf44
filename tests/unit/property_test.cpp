// Random calibrations, raw codes and readings through the compensation and the record
// builder. Run under the sanitizers, this is where signed overflow, bad shifts or a write
// past the record buffer would show; the checks below catch what the sanitizers cannot see.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include "bme280_calibration.h"
#include "measurement_record.h"

namespace {

using orvane::kRecordSize;
using orvane::RecordLayout;

constexpr int kRounds = 100000;
constexpr uint8_t kGuard = 0xA5;

struct GuardedRecord {
  uint8_t before[16];
  char data[kRecordSize];
  uint8_t after[16];
};
static_assert(sizeof(GuardedRecord) == 16 + kRecordSize + 16);

class Random {
 public:
  explicit Random(uint32_t seed) : engine_(seed) {}
  uint32_t word() { return engine_(); }
  uint8_t byte() { return static_cast<uint8_t>(engine_()); }
  bool coin() { return (engine_() & 1) != 0; }
  // Mostly codes a chip can send (20 or 16 bits), sometimes anything an int32 holds.
  int32_t rawCode(unsigned bits) {
    return coin() ? static_cast<int32_t>(word() & ((1u << bits) - 1))
                  : static_cast<int32_t>(word());
  }
  bme280::Calibration calibration() {
    uint8_t block1[26];
    uint8_t block2[7];
    for (uint8_t& b : block1) b = byte();
    for (uint8_t& b : block2) b = byte();
    return bme280::parseCalibration(block1, block2);
  }
  // Any float at all, NaN and infinities included, or a plausible reading.
  float anyFloat() {
    if (coin()) return std::bit_cast<float>(word());
    return static_cast<float>(static_cast<int32_t>(word())) / 256.0F;
  }

 private:
  std::mt19937 engine_;
};

void expectRecordInside(const GuardedRecord& r) {
  for (const uint8_t g : r.before) ASSERT_EQ(g, kGuard);
  for (const uint8_t g : r.after) ASSERT_EQ(g, kGuard);
  ASSERT_NE(std::memchr(r.data, '\0', kRecordSize), nullptr);
}

// Both layouts over the same record buffer, as the node reuses `data` for every reply.
void buildBoth(GuardedRecord& r, const orvane::Readings& readings, Random& random) {
  const std::array<bool, 3> outputs{random.coin(), random.coin(), random.coin()};
  orvane::buildRecord(r.data, RecordLayout::FixedFieldsWithOutputs, readings, outputs);
  expectRecordInside(r);
  const bool finite = std::isfinite(readings.temperature) && std::isfinite(readings.humidity) &&
                      std::isfinite(readings.pressure);
  if (finite) {
    // Separators keep their offsets whatever the number texts were.
    ASSERT_EQ(std::strlen(r.data), 20u);
    for (const size_t comma : {4, 9, 14, 16, 18}) ASSERT_EQ(r.data[comma], ',');
  }
  orvane::buildRecord(r.data, RecordLayout::NumbersRunTogether, readings, outputs);
  expectRecordInside(r);
}

GuardedRecord freshRecord() {
  GuardedRecord r;
  std::memset(&r, kGuard, sizeof r);
  return r;
}

TEST(Properties, CompensationOfAnyCalibrationAndRawCodeGivesARecord) {
  Random random(20261221);
  GuardedRecord record = freshRecord();
  for (int round = 0; round < kRounds; ++round) {
    const bme280::Calibration cal = random.calibration();
    const int32_t t_fine = random.coin() ? bme280::fineTemperature(random.rawCode(20), cal)
                                         : static_cast<int32_t>(random.word());
    const int32_t centi = bme280::temperatureCentiCelsius(t_fine);
    const uint32_t humidity = bme280::humidityQ22_10(random.rawCode(16), t_fine, cal);
    const uint32_t pressure = bme280::pressureQ24_8(random.rawCode(20), t_fine, cal);
    ASSERT_LE(humidity, 102400u);

    // The readings as the driver and the application make them.
    const float temp = static_cast<float>(centi) / 100.0F;
    const float humi = static_cast<float>(humidity) / 1024.0F;
    const float pascals = static_cast<float>(pressure) / 256.0F;
    buildBoth(record, {temp, humi, pascals / 100.0F}, random);
    buildBoth(record, {temp, humi, pascals}, random);
  }
}

TEST(Properties, AnyFloatsGiveARecordInsideTheBuffer) {
  Random random(7);
  GuardedRecord record = freshRecord();
  for (int round = 0; round < kRounds; ++round) {
    buildBoth(record, {random.anyFloat(), random.anyFloat(), random.anyFloat()}, random);
  }
}

}  // namespace
