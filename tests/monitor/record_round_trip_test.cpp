// The decoder against the node's own record builder and number formatter, for every layout the
// protocol has: whatever readings the node formats, the monitor must get back the same
// numbers, to the precision that reached the record, and must see each record end exactly at
// its last character, even with the next one glued behind it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "measurement_record.h"
#include "node_protocol.h"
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
  const std::string glued = std::string(record) + std::string(record);
  EXPECT_EQ(wholeRecordLength(glued, std::nullopt), record.size()) << glued;
}

// The pressure in the layout's unit, as the node hands it to the record.
float inUnitOf(protocol::RecordLayout layout, float hectopascal) {
  return protocol::pressureUnitOf(layout) == protocol::PressureUnit::Hectopascal
             ? hectopascal
             : hectopascal * 100.0f;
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
          buildRecord(data, protocol::RecordLayout::FixedFieldsWithOutputs,
                      {temperature, humidity,
                       inUnitOf(protocol::RecordLayout::FixedFieldsWithOutputs, hectopascal)},
                      outputs);
          const DecodeResult fixed = decodeRecord(data, std::nullopt);
          ASSERT_TRUE(fixed.reading) << data << ": " << fixed.error;
          EXPECT_EQ(fixed.reading->layout, protocol::RecordLayout::FixedFieldsWithOutputs);
          EXPECT_TRUE(fixed.reading->sensor);
          expectOneDecimal("temperature", fixed.reading->temperatureC, temperature);
          expectOneDecimal("humidity", fixed.reading->humidityPct, humidity);
          EXPECT_LE(std::fabs(fixed.reading->pressurePa->value - 100.0 * hectopascal), 50.0 + 1e-6)
              << data;
          EXPECT_EQ(fixed.reading->outputs, outputs);
          expectEndsAtLastCharacter(data);

          const float pascal = inUnitOf(protocol::RecordLayout::NumbersRunTogether, hectopascal);
          buildRecord(data, protocol::RecordLayout::NumbersRunTogether,
                      {temperature, humidity, pascal}, outputs);
          const DecodeResult together = decodeRecord(data, std::nullopt);
          ASSERT_TRUE(together.reading) << data << ": " << together.error;
          EXPECT_EQ(together.reading->layout, protocol::RecordLayout::NumbersRunTogether);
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

// The protocol's "no sensor" texts are what the node writes for a sensor that reads 0.
TEST(RecordRoundTrip, TheRecordOfANodeWithoutSensorIsNoSensorInEveryLayout) {
  namespace fixed = protocol::fixed_fields;
  namespace together = protocol::numbers_run_together;
  const struct {
    protocol::RecordLayout layout;
    std::array<protocol::Field, 3> fields;
  } layouts[] = {
      {protocol::RecordLayout::FixedFieldsWithOutputs,
       {fixed::kTemperature, fixed::kHumidity, fixed::kPressure}},
      {protocol::RecordLayout::NumbersRunTogether,
       {together::kTemperature, together::kHumidity, together::kPressure}},
  };
  for (const auto& c : layouts) {
    char data[kRecordSize] = {};
    buildRecord(data, c.layout, {0.0f, 0.0f, 0.0f}, {false, true, false});
    const std::string_view record(data);
    for (const protocol::Field& field : c.fields) {
      EXPECT_EQ(record.substr(field.offset, protocol::kNumberWidth), protocol::noSensorText(field))
          << record;
    }
    const DecodeResult result = decodeRecord(data, std::nullopt);
    ASSERT_TRUE(result.reading) << data << ": " << result.error;
    EXPECT_EQ(result.reading->layout, c.layout);
    EXPECT_FALSE(result.reading->sensor) << data;
    expectEndsAtLastCharacter(data);
  }
}

// Numbers far beyond any sensor's run on as far as the buffer goes. Whatever the record then
// says, the monitor takes it whole at its real length, no longer than the protocol's longest,
// and never mistakes it for another layout's.
TEST(RecordRoundTrip, TheLongestRecordsAreTakenWholeInEveryLayout) {
  const float huge = 3.4e38f;
  const Readings extremes[] = {
      {huge, huge, huge}, {-huge, -huge, -huge}, {-99.95f, 100.0f, huge}, {0.0f, 0.0f, huge}};
  for (protocol::RecordLayout layout : protocol::kRecordLayouts) {
    size_t longest = 0;
    for (const Readings& readings : extremes) {
      char data[kRecordSize];
      std::memset(data, 'x', sizeof data);
      buildRecord(data, layout, readings, {true, true, true});
      const std::string_view record(data);
      SCOPED_TRACE(testing::Message() << record);
      ASSERT_LE(record.size(), protocol::kLongestRecord);
      longest = std::max(longest, record.size());
      const std::string glued = std::string(record) + " 1.0 2.0 3.0";
      EXPECT_EQ(wholeRecordLength(glued, layout), record.size());
      const DecodeResult result = decodeRecord(record, std::nullopt);
      if (result.reading) {
        EXPECT_EQ(result.reading->layout, layout);
      }
    }
    const size_t expected = layout == protocol::RecordLayout::FixedFieldsWithOutputs
                                ? protocol::fixed_fields::kLength
                                : protocol::kLongestRecord;
    EXPECT_EQ(longest, expected) << "the longest record the layout can have was built";
  }
}

}  // namespace
}  // namespace orvane::monitor
