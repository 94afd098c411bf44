// What a node's answer to "1" says, decoded by the fixed character offsets of its layout.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node_protocol.h"

namespace orvane::monitor {

// The node's own names for its layouts; the monitor has no others.
using protocol::RecordLayout;

// One decoded number. A number whose text ran on and was cut by the field after it keeps only
// the digits that survived: "-12." is -12 with no decimals, marked cut.
struct Quantity {
  double value;
  int decimals;  // digits after the point that the record really carried
  bool cut;
};

struct Reading {
  RecordLayout layout;
  // False for the all-zero record a node sends when its sensor never started; the three
  // quantities are then empty.
  bool sensor;
  std::optional<Quantity> temperatureC;
  std::optional<Quantity> humidityPct;
  // Pascals, whatever unit the record carried: shown in that unit again (pressureUnitOf).
  std::optional<Quantity> pressurePa;
  // Output 1, 2 and 3 as the node read its pins; only the fixed layout carries them.
  std::optional<std::array<bool, 3>> outputs;

  // "temperature", "humidity", "pressure": the quantities that were cut, in record order.
  std::vector<std::string> cutNames() const;
};

struct DecodeResult {
  std::optional<Reading> reading;
  std::string error;  // why the text is no record of the layout, when `reading` is empty
};

// Decodes one record. Without a layout, the record tells its own: the fixed layout has a
// separator at offset 4, where the run-together layout has humidity's first character.
DecodeResult decodeRecord(std::string_view record, std::optional<RecordLayout> layout);

// Records carry no terminator, so the reader asks this after every read: the length of the
// record at the start of `received`, once it is whole, counted by its layout. The fixed layout
// is whole at 20 characters. The run-together layout's last field, pressure, is never cut and
// has exactly one decimal, so that record is whole one character after the first point at
// offset 8 or later. Anything else (a garbled or short record) is taken whole at the longest
// length a record can have, or ends only when the link falls quiet. Whatever follows the
// record in `received` is not part of it.
std::optional<size_t> wholeRecordLength(std::string_view received,
                                        std::optional<RecordLayout> layout);

// Whether `received` holds at least one whole record.
bool recordComplete(std::string_view received, std::optional<RecordLayout> layout);

// Longest record either layout can produce in the node's 32-character buffer.
inline constexpr size_t kMaxRecordLength = protocol::kLongestRecord;

}  // namespace orvane::monitor
