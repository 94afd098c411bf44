// What a node and its peers say over the Bluetooth serial port: single command bytes in, one
// text record out for each "1". The sketch builds its records and the monitor reads them by
// this one description, and a test holds the two against each other through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::protocol {

// --- Commands. Every other byte is taken and ignored.

// Answered with one record.
inline constexpr char kMeasureCommand = '1';

inline constexpr unsigned kOutputCount = 3;

struct OutputLevel {
  unsigned output;  // 1 to kOutputCount
  bool on;

  bool operator==(const OutputLevel&) const = default;
};

// Output N is switched on by the byte '0' + 2N and off by the one after it: "2"/"3" output 1,
// "4"/"5" output 2, "6"/"7" output 3.
constexpr char switchCommand(OutputLevel level) {
  return static_cast<char>('0' + 2 * level.output + (level.on ? 0 : 1));
}

constexpr std::optional<OutputLevel> switchOf(char command) {
  if (command < '2' || command > static_cast<char>('1' + 2 * kOutputCount)) return std::nullopt;
  const unsigned index = static_cast<unsigned>(command - '2');
  return OutputLevel{index / 2 + 1, index % 2 == 0};
}

// --- The receive queue. The node keeps at most this many received bytes waiting and drops
// any beyond, without a word. Nothing is acknowledged but "1" (by its record), so this is how
// many bytes a peer may send since the last answered record.
inline constexpr size_t kReceiveQueueDepth = 31;

// --- Records. No terminator follows a record: each is told whole by its layout.

enum class RecordLayout : uint8_t {
  // "TT.T,HH.H,PPPP,1,0,1": fields at fixed offsets, pressure in whole hectopascals, then the
  // three output levels.
  FixedFieldsWithOutputs,
  // "TT.THH.HPPPPPP.P": the three numbers run together, pressure in pascals.
  NumbersRunTogether,
};

inline constexpr std::array<RecordLayout, 2> kRecordLayouts = {RecordLayout::FixedFieldsWithOutputs,
                                                               RecordLayout::NumbersRunTogether};

// Each layout's one name, wherever a person or a tool has to write it. A switch, so that a new
// layout without a name does not build.
constexpr std::string_view recordLayoutName(RecordLayout layout) {
  switch (layout) {
    case RecordLayout::FixedFieldsWithOutputs:
      return "FixedFieldsWithOutputs";
    case RecordLayout::NumbersRunTogether:
      return "NumbersRunTogether";
  }
  return {};
}

constexpr std::optional<RecordLayout> recordLayoutNamed(std::string_view name) {
  for (const RecordLayout layout : kRecordLayouts) {
    if (recordLayoutName(layout) == name) return layout;
  }
  return std::nullopt;
}

// Only the fixed layout carries the levels the node read on its output pins.
constexpr bool recordShowsOutputs(RecordLayout layout) {
  switch (layout) {
    case RecordLayout::FixedFieldsWithOutputs:
      return true;
    case RecordLayout::NumbersRunTogether:
      return false;
  }
  return false;
}

enum class PressureUnit : uint8_t { Hectopascal, Pascal };

constexpr PressureUnit pressureUnitOf(RecordLayout layout) {
  return layout == RecordLayout::FixedFieldsWithOutputs ? PressureUnit::Hectopascal
                                                        : PressureUnit::Pascal;
}

// How many pascals one of the unit is: a peer keeps pascals and shows the unit the node sent.
constexpr unsigned pascalsPer(PressureUnit unit) {
  return unit == PressureUnit::Hectopascal ? 100 : 1;
}

constexpr std::string_view unitSymbol(PressureUnit unit) {
  return unit == PressureUnit::Hectopascal ? "hPa" : "Pa";
}

// The node builds a record in a buffer of this many bytes, its NUL included, so no record is
// longer than kLongestRecord.
inline constexpr size_t kRecordSize = 32;
inline constexpr size_t kLongestRecord = kRecordSize - 1;

// Every number is written with at least this many characters, right-aligned with spaces. A
// longer text runs on and is cut by the field written after it, so later fields keep their
// offsets.
inline constexpr size_t kNumberWidth = 4;

struct Field {
  size_t offset;
  unsigned decimals;
};

// A node whose sensor never started reads every quantity as 0 and writes it as any number, so
// its field holds this text: how a peer tells "no sensor" from a measured 0.
constexpr std::string_view noSensorText(Field field) {
  return field.decimals == 0 ? "   0" : " 0.0";
}

namespace fixed_fields {
inline constexpr Field kTemperature = {0, 1};  // degrees Celsius
inline constexpr Field kHumidity = {5, 1};     // percent
inline constexpr Field kPressure = {10, 0};    // hectopascals
inline constexpr char kSeparator = ',';
inline constexpr std::array<size_t, 5> kSeparators = {4, 9, 14, 16, 18};
// Output 1, 2 and 3 as the node read its pins: '1' high, '0' low.
inline constexpr std::array<size_t, kOutputCount> kOutputs = {15, 17, 19};
inline constexpr size_t kLength = 20;
static_assert(kTemperature.decimals <= 1 && kHumidity.decimals <= 1 && kPressure.decimals <= 1,
              "noSensorText knows no other number texts");
}  // namespace fixed_fields

namespace numbers_run_together {
inline constexpr Field kTemperature = {0, 1};  // degrees Celsius
inline constexpr Field kHumidity = {4, 1};     // percent
// Pascals, to the end of the record: never cut, so the record ends one character after the
// first point at or after this offset.
inline constexpr Field kPressure = {8, 1};
inline constexpr size_t kShortestLength = kPressure.offset + kNumberWidth;
static_assert(kTemperature.decimals <= 1 && kHumidity.decimals <= 1 && kPressure.decimals <= 1,
              "noSensorText knows no other number texts");
}  // namespace numbers_run_together

}  // namespace orvane::protocol
