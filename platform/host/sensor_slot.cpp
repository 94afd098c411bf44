#include "sensor_slot.h"

#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "board.h"
#include "i2c_bus.h"

namespace host {
namespace {

std::optional<bme280::emul::SimulatedBme280> sensor;

bool readFile(const std::string& path, std::string& text) {
  std::ifstream in(path);
  if (!in) return false;
  std::ostringstream content;
  content << in.rdbuf();
  text = content.str();
  return !in.bad();
}

}  // namespace

void attachSensor(const Options& options) {
  detachI2cDevices();
  sensor.reset();
  if (!options.sensorPresent) return;
  sensor.emplace(options.chipId, nowMicros());
  sensor->setAddress(kSensorAddress);
  sensor->setClock(nowMicros);
  sensor->setEnvironment(options.environment);
  for (uint8_t controller = 0; controller < kI2cControllers; ++controller) {
    attachI2cDevice(controller, kSensorAddress, *sensor);
  }
}

bme280::emul::SimulatedBme280* boardSensor() {
  return sensor ? &*sensor : nullptr;
}

bool parseEnvironmentText(const std::string& text, Environment& environment, std::string& error) {
  Environment updated = environment;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string name;
    std::string value;
    std::string extra;
    if (!(words >> name)) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (!(words >> value) || (words >> extra)) {
      error = where + "expected a name and one number, such as 'temperature 23.4'";
      return false;
    }
    double parsed = 0;
    if (!parseNumber(value, parsed)) {
      error = where + "'" + value + "' is not a number";
      return false;
    }
    std::string problem;
    if (!setEnvironmentValue(updated, name, parsed, problem)) {
      error = where + problem;
      return false;
    }
  }
  environment = updated;
  return true;
}

bool loadEnvironmentFile(std::string& error) {
  const std::string& path = boardOptions().environmentFile;
  std::string text;
  if (!readFile(path, text)) {
    error = "environment file " + path + " cannot be read";
    return false;
  }
  Environment environment = sensor ? sensor->environment() : boardOptions().environment;
  std::string problem;
  if (!parseEnvironmentText(text, environment, problem)) {
    error = "environment file " + path + ", " + problem;
    return false;
  }
  if (sensor) sensor->setEnvironment(environment);
  char line[128];
  std::snprintf(line, sizeof line, "bme280: environment %g C, %g %%, %g Pa",
                environment.temperatureC, environment.humidityPercent, environment.pressurePa);
  trace(line);
  return true;
}

void reloadEnvironmentFile() {
  if (boardOptions().environmentFile.empty()) return;
  std::string error;
  if (!loadEnvironmentFile(error)) {
    std::fprintf(stderr, "%s: %s; the air stays as it was\n", programName().c_str(), error.c_str());
  }
}

}  // namespace host
