#include "measurement_record.h"

#include <Arduino.h>

#include <cstring>

namespace orvane {
namespace {

constexpr signed char kNumberWidth = 4;

// Large enough for any float widened to double: 39 integer digits, sign, point, decimals.
constexpr size_t kNumberTextMax = 48;

// Writes the number text and its NUL at `offset`, as a formatter writing straight into the
// record would, but clipped at the end of the buffer.
void putNumber(char (&data)[kRecordSize], size_t offset, float value, unsigned char decimals) {
  char text[kNumberTextMax];
  dtostrf(value, kNumberWidth, decimals, text);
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
  putNumber(data, 0, r.temperature, 1);
  putChar(data, 4, ',');
  putNumber(data, 5, r.humidity, 1);
  putChar(data, 9, ',');
  putNumber(data, 10, r.pressure, 0);
  putChar(data, 14, ',');
  putChar(data, 15, outputsHigh[0] ? '1' : '0');
  putChar(data, 16, ',');
  putChar(data, 17, outputsHigh[1] ? '1' : '0');
  putChar(data, 18, ',');
  putChar(data, 19, outputsHigh[2] ? '1' : '0');
  putChar(data, 20, '\0');
}

void buildRunTogether(char (&data)[kRecordSize], const Readings& r) {
  putNumber(data, 0, r.temperature, 1);
  putNumber(data, 4, r.humidity, 1);
  putNumber(data, 8, r.pressure, 1);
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
