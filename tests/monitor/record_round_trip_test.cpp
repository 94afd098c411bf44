// The decoder against the node's own record builder and number formatter: whatever readings
// the node formats, the monitor must get back the same numbers, to the precision that reached
// the record, and must see each record end exactly at its last character.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "measurement_record.h"
#include "record.h"

char* dtostrf(double value, signed char width, unsigned char precision, char* buffer);

namespace orvane::monitor {
namespace {

constexpr double kHalfStep = 0.05 + 1e-9;

// Whether the node's text for `value` ran on past its four characters.
bool ranOn(float value) {
  char text[64];
  dtostrf(value, 4, 1, text);
  return std::strlen(text) > 4;
}

enum class Field { Bounded, Last };

// A number the node wrote with one decimal: within half a step, or, when its text ran on into
// the next field and was cut to its integer digits, within the integer below it (toward
// zero) and marked cut. The last field has nothing after it to cut it.
void expectOneDecimal(const char* name, const std::optional<Quantity>& decoded, float sent,
                      Field field = Field::Bounded) {
  SCOPED_TRACE(testing::Message() << name << " " << sent);
  ASSERT_TRUE(decoded);
  if (field == Field::Bounded && ranOn(sent)) {
    EXPECT_TRUE(decoded->cut);
    EXPECT_EQ(decoded->decimals, 0);
    EXPECT_EQ(decoded->value, std::trunc(decoded->value));
    EXPECT_LT(std::fabs(sent - decoded->value), 1.0 + kHalfStep);
    EXPECT_LE(std::fabs(decoded->value), std::fabs(sent) + kHalfStep);
  } else {
    EXPECT_FALSE(decoded->cut);
    EXPECT_EQ(decoded->decimals, 1);
    EXPECT_LE(std::fabs(sent - decoded->value), kHalfStep);
  }
}

void expectEndsAtLastCharacter(std::string_view record) {
  EXPECT_TRUE(recordComplete(record, std::nullopt)) << record;
  for (size_t n = 0; n < record.size(); ++n) {
    ASSERT_FALSE(recordComplete(record.substr(0, n), std::nullopt)) << record << " at " << n;
  }
}

TEST(RecordRoundTrip, EveryRecordTheNodeBuildsDecodesToWhatItMeasured) {
  const float humidities[] = {0.0f, 5.04f, 45.2f, 99.94f, 99.96f, 100.0f};
  const float hectopascals[] = {300.0f, 987.6f, 999.4f, 999.96f, 1013.25f, 1100.0f};
  const std::array<bool, 3> outputLevels[] = {{false, false, false}, {true, false, true}};
  for (int tenths = -450; tenths <= 1050; tenths += 3) {
    const float temperature = static_cast<float>(tenths) / 10.0f + 0.012f;
    for (float humidity : humidities) {
      for (float hectopascal : hectopascals) {
        for (const auto& outputs : outputLevels) {
          char data[kRecordSize] = {};
          buildRecord(data, RecordLayout::FixedFieldsWithOutputs,
                      {temperature, humidity, hectopascal}, outputs);
          const DecodeResult fixed = decodeRecord(data, std::nullopt);
          ASSERT_TRUE(fixed.reading) << data << ": " << fixed.error;
          EXPECT_EQ(fixed.reading->layout, Layout::Orvane);
          EXPECT_TRUE(fixed.reading->sensor);
          expectOneDecimal("temperature", fixed.reading->temperatureC, temperature);
          expectOneDecimal("humidity", fixed.reading->humidityPct, humidity);
          EXPECT_LE(std::fabs(fixed.reading->pressurePa->value - 100.0 * hectopascal), 50.0 + 1e-6)
              << data;
          EXPECT_EQ(fixed.reading->outputs, outputs);
          expectEndsAtLastCharacter(data);

          const float pascal = hectopascal * 100.0f;
          buildRecord(data, RecordLayout::NumbersRunTogether, {temperature, humidity, pascal},
                      outputs);
          const DecodeResult together = decodeRecord(data, std::nullopt);
          ASSERT_TRUE(together.reading) << data << ": " << together.error;
          EXPECT_EQ(together.reading->layout, Layout::OrvaneI2C1);
          expectOneDecimal("temperature", together.reading->temperatureC, temperature);
          expectOneDecimal("humidity", together.reading->humidityPct, humidity);
          expectOneDecimal("pressure", together.reading->pressurePa, pascal, Field::Last);
          EXPECT_EQ(together.reading->outputs, std::nullopt);
          expectEndsAtLastCharacter(data);
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(RecordRoundTrip, TheRecordOfANodeWithoutSensorIsNoSensorInBothLayouts) {
  for (RecordLayout layout :
       {RecordLayout::FixedFieldsWithOutputs, RecordLayout::NumbersRunTogether}) {
    char data[kRecordSize] = {};
    buildRecord(data, layout, {0.0f, 0.0f, 0.0f}, {false, false, false});
    const DecodeResult result = decodeRecord(data, std::nullopt);
    ASSERT_TRUE(result.reading) << data << ": " << result.error;
    EXPECT_FALSE(result.reading->sensor) << data;
    expectEndsAtLastCharacter(data);
  }
}

}  // namespace
}  // namespace orvane::monitor
