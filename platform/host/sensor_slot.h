// The board's BME280: where it sits on the buses. Its air comes from the options, and then
// from the environment file (environment_file.h).
//
// The virtual board carries the sensor where its board description wires it: on that
// controller's bus, at that address.
#pragma once

#include <emul/simulated_bme280.h>

#include <string>

#include "options.h"

namespace host {

// Builds the sensor from the options (absent with --no-sensor) and attaches it.
void attachSensor(const Options& options);
// nullptr when absent.
bme280::emul::SimulatedBme280* boardSensor();

}  // namespace host
