/*
 * Owns the one simulated BME280 and rebuilds it from the options on every attach.
 */
#include "sensor_slot.h"

#include <optional>

#include "board.h"
#include "i2c_bus.h"
#include "selected_profile.h"

namespace host {
namespace {

std::optional<bme280::emul::SimulatedBme280> sensor;

}  // namespace

void attachSensor(const Options& options) {
  // Detached before reset() destroys the sensor, so that no bus is left holding a dead device.
  detachI2cDevices();
  sensor.reset();
  if (!options.sensorPresent) return;
  sensor.emplace(options.chipId, nowMicros());
  sensor->setEnvironment(options.environment);
  const orvane::BuildProfile& board = orvane::selectedProfile();
  attachI2cDevice(board.i2cController, board.sensorAddress, *sensor);
}

bme280::emul::SimulatedBme280* boardSensor() {
  return sensor ? &*sensor : nullptr;
}

}  // namespace host
