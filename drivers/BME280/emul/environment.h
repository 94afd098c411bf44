// The air around the simulated chip, which its conversions report.
#pragma once

namespace bme280::emul {

struct Environment {
  double temperatureC = 21.5;
  double humidityPercent = 45.0;
  double pressurePa = 101325.0;
};

}  // namespace bme280::emul
