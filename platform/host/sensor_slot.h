// The board's BME280: where it sits on the buses and where its air comes from.
//
// The virtual board carries the sensor at 0x76 on both controllers' buses, so either image
// finds it; which controller and pins an image starts is checked by the board tests.
#pragma once

#include <emul/simulated_bme280.h>

#include <string>

#include "options.h"

namespace host {

inline constexpr uint8_t kSensorAddress = 0x76;

// Builds the sensor from the options (absent with --no-sensor) and attaches it.
void attachSensor(const Options& options);
// nullptr when absent.
bme280::emul::SimulatedBme280* boardSensor();

// Reads --environment-file over the sensor's air (a trace line says what it now is). An
// unreadable or bad file changes nothing and `error` says why.
bool loadEnvironmentFile(std::string& error);
// The same on SIGUSR1: a bad file is reported on standard error and the node goes on.
void reloadEnvironmentFile();

// Applies the lines of an environment file ("temperature 23.4", "humidity 40",
// "pressure 99000", '#' comments) over `environment`. On failure `error` says where and why and
// `environment` is unchanged.
bool parseEnvironmentText(const std::string& text, Environment& environment, std::string& error);

}  // namespace host
