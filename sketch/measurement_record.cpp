#include "measurement_record.h"

#include <Arduino.h>

#include <cstring>

namespace orvane {
namespace {

namespace fixed = protocol::fixed_fields;
namespace run_together = protocol::numbers_run_together;

constexpr auto kNumberWidth = static_cast<signed char>(protocol::kNumberWidth);

// Large enough for any float widened to double: 39 integer digits, sign, point, decimals.
constexpr size_t kNumberTextMax = 48;

// Writes the number text and its NUL at `offset`, as a formatter writing straight into the
// record would, but clipped at the end of the buffer.
void putNumber(char (&data)[kRecordSize], protocol::Field field, float value) {
  const size_t offset = field.offset;
  char text[kNumberTextMax];
  dtostrf(value, kNumberWidth, static_cast<unsigned char>(field.decimals), text);
  const size_t withNul = std::strlen(text) + 1;
  const size_t room = kRecordSize - offset;
  if (withNul <= room) {
    std::memcpy(data + offset, text, withNul);
  } else {
    std::memcpy(data + offset, text, room - 1);
    data[kRecordSize - 1] = '\0';
  }
}

void putChar(char (&data)[kRecordSize], size_t offset, char c) {
  data[offset] = c;
}

void buildFixedFields(char (&data)[kRecordSize], const Readings& r,
                      const std::array<bool, 3>& outputsHigh) {
  // In offset order, so a number running on is cut by what follows it.
  putNumber(data, fixed::kTemperature, r.temperature);
  putChar(data, fixed::kSeparators[0], fixed::kSeparator);
  putNumber(data, fixed::kHumidity, r.humidity);
  putChar(data, fixed::kSeparators[1], fixed::kSeparator);
  putNumber(data, fixed::kPressure, r.pressure);
  for (size_t i = 0; i < fixed::kOutputs.size(); ++i) {
    putChar(data, fixed::kSeparators[2 + i], fixed::kSeparator);
    putChar(data, fixed::kOutputs[i], outputsHigh[i] ? '1' : '0');
  }
  putChar(data, fixed::kLength, '\0');
}

void buildRunTogether(char (&data)[kRecordSize], const Readings& r) {
  putNumber(data, run_together::kTemperature, r.temperature);
  putNumber(data, run_together::kHumidity, r.humidity);
  putNumber(data, run_together::kPressure, r.pressure);
}

}  // namespace

void buildRecord(char (&data)[kRecordSize], RecordLayout layout, const Readings& readings,
                 const std::array<bool, 3>& outputsHigh) {
  switch (layout) {
    case RecordLayout::FixedFieldsWithOutputs:
      buildFixedFields(data, readings, outputsHigh);
      return;
    case RecordLayout::NumbersRunTogether:
      buildRunTogether(data, readings);
      return;
  }
}

}  // namespace orvane
