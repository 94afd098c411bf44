/*
 * Checks the text forms of a reading against a table of node records. Each record is decoded once,
 * then written as a JSON line, a CSV row and a readable line at one fixed time, and each result
 * must equal the whole expected string. The records cover both layouts, cut numbers and an absent
 * sensor.
 */
#include "format.h"

#include <gtest/gtest.h>

namespace orvane::monitor {
namespace {

using std::chrono::milliseconds;

// 2026-12-21T09:30:00.250Z
const WallClock::time_point kTime = WallClock::time_point(milliseconds(1797845400250));

// A failed decode is recorded as a test failure with the decoder's error; the default Reading then
// lets the caller's comparisons run on instead of reading an empty optional.
Reading decoded(std::string_view record) {
  const DecodeResult result = decodeRecord(record, std::nullopt);
  EXPECT_TRUE(result.reading) << result.error;
  return result.reading.value_or(Reading{});
}

TEST(Time, IsIso8601InUtcWithMilliseconds) {
  EXPECT_EQ(isoTime(kTime), "2026-12-21T09:30:00.250Z");
  EXPECT_EQ(isoTime(WallClock::time_point(milliseconds(0))), "1970-01-01T00:00:00.000Z");
}

struct Formats {
  std::string_view record;
  std::string_view json;
  std::string_view csv;
  std::string_view readable;
};

// Every number keeps exactly the digits the node sent, a cut one is named in "cut" and marked
// for a person, and what a record does not carry is null or an empty cell, never a 0.
const Formats kFormats[] = {
    {"23.5,45.2,1013,1,0,1",
     R"({"time":"2026-12-21T09:30:00.250Z","temperature_c":23.5,"humidity_pct":45.2,)"
     R"("pressure_pa":101300,"outputs":[1,0,1],"cut":[],"sensor":true})",
     "2026-12-21T09:30:00.250Z,23.5,45.2,101300,1,0,1",
     "2026-12-21T09:30:00.250Z  temperature 23.5 °C  humidity 45.2 %  pressure 1013 hPa  "
     "outputs 1 on, 2 off, 3 on"},
    {"-12.,100., 988,0,0,0",
     R"({"time":"2026-12-21T09:30:00.250Z","temperature_c":-12,"humidity_pct":100,)"
     R"("pressure_pa":98800,"outputs":[0,0,0],"cut":["temperature","humidity"],"sensor":true})",
     "2026-12-21T09:30:00.250Z,-12,100,98800,0,0,0",
     "2026-12-21T09:30:00.250Z  temperature -12 °C (cut)  humidity 100 % (cut)  pressure 988 "
     "hPa  outputs 1 off, 2 off, 3 off"},
    {"-0.045.298765.4",
     R"({"time":"2026-12-21T09:30:00.250Z","temperature_c":-0.0,"humidity_pct":45.2,)"
     R"("pressure_pa":98765.4,"outputs":null,"cut":[],"sensor":true})",
     "2026-12-21T09:30:00.250Z,-0.0,45.2,98765.4,,,",
     "2026-12-21T09:30:00.250Z  temperature -0.0 °C  humidity 45.2 %  pressure 98765.4 Pa"},
    {" 0.0, 0.0,   0,0,1,0",
     R"({"time":"2026-12-21T09:30:00.250Z","temperature_c":null,"humidity_pct":null,)"
     R"("pressure_pa":null,"outputs":[0,1,0],"cut":[],"sensor":false})",
     "2026-12-21T09:30:00.250Z,,,,0,1,0",
     "2026-12-21T09:30:00.250Z  no sensor  outputs 1 off, 2 on, 3 off"},
    {" 0.0 0.0 0.0",
     R"({"time":"2026-12-21T09:30:00.250Z","temperature_c":null,"humidity_pct":null,)"
     R"("pressure_pa":null,"outputs":null,"cut":[],"sensor":false})",
     "2026-12-21T09:30:00.250Z,,,,,,", "2026-12-21T09:30:00.250Z  no sensor"},
};

// Units differ by form: a record's 988 is 98800 in JSON and CSV, which carry pascals, but stays
// 988 hPa in the readable line. A cut "-12." loses its point in all three.
TEST(Formats, JsonCsvAndReadableLinesSayWhatTheRecordSays) {
  for (const Formats& f : kFormats) {
    // Names the record in a failure message, since the three checks below run on after one fails.
    SCOPED_TRACE(f.record);
    const Reading reading = decoded(f.record);
    EXPECT_EQ(jsonLine(reading, kTime), f.json);
    EXPECT_EQ(csvRow(reading, kTime), f.csv);
    EXPECT_EQ(readableLine(reading, kTime), f.readable);
  }
}

}  // namespace
}  // namespace orvane::monitor
