// How a reading is written for a person, for a program (JSON lines) and for a spreadsheet.
#pragma once

#include <chrono>
#include <string>

#include "record.h"

namespace orvane::monitor {

using WallClock = std::chrono::system_clock;

// ISO 8601 in UTC with milliseconds: "2026-12-21T09:30:00.250Z".
std::string isoTime(WallClock::time_point time);

std::string readableLine(const Reading& reading, WallClock::time_point time);
std::string jsonLine(const Reading& reading, WallClock::time_point time);

inline constexpr const char* kCsvHeader =
    "time,temperature_c,humidity_pct,pressure_pa,output1,output2,output3";

// A quantity the reading does not have (no sensor, no outputs in the layout) is an empty cell.
std::string csvRow(const Reading& reading, WallClock::time_point time);

}  // namespace orvane::monitor
