// The air around the virtual board, which its sensor (whichever chip sits there) reports.
#pragma once

namespace host {

struct Environment {
  double temperatureC = 21.5;
  double humidityPercent = 45.0;
  double pressurePa = 101325.0;
};

// The sensor's operating range; values outside it are refused rather than silently clipped.
inline constexpr double kMinTemperatureC = -40.0;
inline constexpr double kMaxTemperatureC = 85.0;
inline constexpr double kMinHumidityPercent = 0.0;
inline constexpr double kMaxHumidityPercent = 100.0;
inline constexpr double kMinPressurePa = 30000.0;
inline constexpr double kMaxPressurePa = 110000.0;

}  // namespace host
