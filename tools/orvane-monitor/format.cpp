#include "format.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

namespace orvane::monitor {
namespace {

// Keys in the order written, as a reader expects them.
using json = nlohmann::ordered_json;

// With exactly the decimals the record carried: "-12" for a cut "-12.", "101325.0".
std::string number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string number(const Quantity& quantity) {
  return number(quantity.value, quantity.decimals);
}

// A number with the digits the record carried: whole, or the nearest double to its decimal
// text, which JSON then writes as that text ("22.3", "101325.0").
json jsonNumber(const std::optional<Quantity>& quantity) {
  if (!quantity) return nullptr;
  if (quantity->decimals == 0) return static_cast<long long>(std::llround(quantity->value));
  return std::strtod(number(*quantity).c_str(), nullptr);
}

std::string readableQuantity(const char* name, const Quantity& quantity, std::string_view unit) {
  return std::string("  ") + name + " " + number(quantity) + " " + std::string(unit) +
         (quantity.cut ? " (cut)" : "");
}

// The pressure in the unit the node sent it in, so no digit is shown that it did not send.
std::string readablePressure(const Reading& reading) {
  const Quantity& pa = *reading.pressurePa;
  const protocol::PressureUnit unit = protocol::pressureUnitOf(reading.layout);
  const double pascals = protocol::pascalsPer(unit);
  return readableQuantity("pressure", Quantity{pa.value / pascals, pa.decimals, pa.cut},
                          protocol::unitSymbol(unit));
}

}  // namespace

std::string isoTime(WallClock::time_point time) {
  using namespace std::chrono;
  const auto sinceEpoch = time.time_since_epoch();
  const auto wholeSeconds = floor<seconds>(sinceEpoch);
  const auto millis = duration_cast<milliseconds>(sinceEpoch - wholeSeconds).count();
  const std::time_t t = static_cast<std::time_t>(wholeSeconds.count());
  std::tm utc{};
  gmtime_r(&t, &utc);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                static_cast<int>(millis));
  return text;
}

std::string readableLine(const Reading& reading, WallClock::time_point time) {
  std::string line = isoTime(time);
  if (!reading.sensor) {
    line += "  no sensor";
  } else {
    line += readableQuantity("temperature", *reading.temperatureC, "°C");
    line += readableQuantity("humidity", *reading.humidityPct, "%");
    line += readablePressure(reading);
  }
  if (reading.outputs) {
    line += "  outputs";
    for (size_t i = 0; i < reading.outputs->size(); ++i) {
      // Piece by piece: g++ 12 warns falsely (-Wrestrict) on " " + std::string at -O3.
      line += ' ';
      line += std::to_string(i + 1);
      line += reading.outputs->at(i) ? " on" : " off";
      if (i + 1 < reading.outputs->size()) line += ",";
    }
  }
  return line;
}

std::string jsonLine(const Reading& reading, WallClock::time_point time) {
  json line = {
      {"time", isoTime(time)},
      {"temperature_c", jsonNumber(reading.temperatureC)},
      {"humidity_pct", jsonNumber(reading.humidityPct)},
      {"pressure_pa", jsonNumber(reading.pressurePa)},
      {"outputs", nullptr},
      {"cut", reading.cutNames()},
      {"sensor", reading.sensor},
  };
  if (reading.outputs) {
    line["outputs"] = json::array();
    for (bool on : *reading.outputs) line["outputs"].push_back(on ? 1 : 0);
  }
  return line.dump();
}

std::string csvRow(const Reading& reading, WallClock::time_point time) {
  const auto cell = [](const std::optional<Quantity>& q) { return q ? number(*q) : ""; };
  std::string row = isoTime(time) + "," + cell(reading.temperatureC) + "," +
                    cell(reading.humidityPct) + "," + cell(reading.pressurePa);
  for (size_t i = 0; i < 3; ++i) {
    row += ",";
    if (reading.outputs) row += reading.outputs->at(i) ? "1" : "0";
  }
  return row;
}

}  // namespace orvane::monitor
