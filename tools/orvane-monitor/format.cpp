#include "format.h"

#include <cstdio>
#include <ctime>

namespace orvane::monitor {
namespace {

// With exactly the decimals the record carried: "-12" for a cut "-12.", "101325.0".
std::string number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string number(const Quantity& quantity) {
  return number(quantity.value, quantity.decimals);
}

std::string jsonNumberOrNull(const std::optional<Quantity>& quantity) {
  return quantity ? number(*quantity) : "null";
}

std::string readableQuantity(const char* name, const Quantity& quantity, const char* unit) {
  return std::string("  ") + name + " " + number(quantity) + " " + unit +
         (quantity.cut ? " (cut)" : "");
}

// The pressure in the unit the node sent it in, so no digit is shown that it did not send.
std::string readablePressure(const Reading& reading) {
  const Quantity& pa = *reading.pressurePa;
  if (reading.layout == Layout::Orvane) {
    return readableQuantity("pressure", Quantity{pa.value / 100.0, pa.decimals, pa.cut}, "hPa");
  }
  return readableQuantity("pressure", pa, "Pa");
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
  std::string line = "{\"time\":\"" + isoTime(time) + "\"";
  line += ",\"temperature_c\":" + jsonNumberOrNull(reading.temperatureC);
  line += ",\"humidity_pct\":" + jsonNumberOrNull(reading.humidityPct);
  line += ",\"pressure_pa\":" + jsonNumberOrNull(reading.pressurePa);
  line += ",\"outputs\":";
  if (reading.outputs) {
    line += "[";
    for (size_t i = 0; i < reading.outputs->size(); ++i) {
      if (i > 0) line += ',';
      line += reading.outputs->at(i) ? '1' : '0';
    }
    line += "]";
  } else {
    line += "null";
  }
  line += ",\"cut\":[";
  const std::vector<std::string> cut = reading.cutNames();
  for (size_t i = 0; i < cut.size(); ++i) line += (i ? ",\"" : "\"") + cut[i] + "\"";
  line += "],\"sensor\":";
  line += reading.sensor ? "true" : "false";
  line += "}";
  return line;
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
