// What the simulated sensor is told the air around it is like.
#pragma once

#include <emul/environment.h>

namespace host {

using Environment = bme280::emul::Environment;

// The sensor's operating range; values outside it are refused rather than silently clipped.
inline constexpr double kMinTemperatureC = -40.0;
inline constexpr double kMaxTemperatureC = 85.0;
inline constexpr double kMinHumidityPercent = 0.0;
inline constexpr double kMaxHumidityPercent = 100.0;
inline constexpr double kMinPressurePa = 30000.0;
inline constexpr double kMaxPressurePa = 110000.0;

}  // namespace host
