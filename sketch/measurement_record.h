// The text record a "1" is answered with. A pure function of the readings and the output
// levels, so both layouts can be checked without a board.
#pragma once

#include <array>
#include <cstddef>

#include "node_protocol.h"

namespace orvane {

using protocol::kRecordSize;
using protocol::RecordLayout;

struct Readings {
  float temperature;  // degrees Celsius
  float humidity;     // percent
  float pressure;     // in the layout's pressure unit (protocol::pressureUnitOf)
};

// Writes the record over `data`, field by field in offset order: a number text longer than
// its four characters runs on and is cut by the writes that follow, so later fields keep
// their offsets. Characters behind the record's NUL are left as they were. Whatever the
// values, nothing is written past the buffer and the record is NUL-terminated inside it.
void buildRecord(char (&data)[kRecordSize], RecordLayout layout, const Readings& readings,
                 const std::array<bool, 3>& outputsHigh);

}  // namespace orvane
