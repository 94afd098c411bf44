#include "sensor_slot.h"

#include <optional>

#include "board.h"
#include "i2c_bus.h"

namespace host {
namespace {

std::optional<bme280::emul::SimulatedBme280> sensor;

}  // namespace

void attachSensor(const Options& options) {
  detachI2cDevices();
  sensor.reset();
  if (!options.sensorPresent) return;
  sensor.emplace(options.chipId, nowMicros());
  sensor->setEnvironment(options.environment);
  for (uint8_t controller = 0; controller < kI2cControllers; ++controller) {
    attachI2cDevice(controller, kSensorAddress, *sensor);
  }
}

bme280::emul::SimulatedBme280* boardSensor() {
  return sensor ? &*sensor : nullptr;
}

}  // namespace host
