#include "virtual_devices.h"

#include <cstdlib>

namespace virtual_board {
namespace {

bme280::emul::Environment sensorAir(const host::Environment& air) {
  return {air.temperatureC, air.humidityPercent, air.pressurePa};
}

}  // namespace

VirtualDevices::VirtualDevices(const orvane::BuildProfile& profile) : profile_(profile) {
  for (i2c_emul::SimulatedI2cBus& bus : buses_) bus.setClock(host::nowMicros);
}

void VirtualDevices::start(const host::Options& options) {
  for (uint8_t controller = 0; controller < buses_.size(); ++controller) {
    i2c_emul::SimulatedI2cBus& wires = buses_[controller];
    wires.detachAll();
    wires.faults = {};
    host::attachI2cWires(controller, &wires);
  }
  sensor_.reset();
  if (!options.sensorPresent) return;
  sensor_.emplace(options.chipId, host::nowMicros());
  sensor_->setEnvironment(sensorAir(options.environment));
  buses_[profile_.i2cController].attach(profile_.sensorAddress, *sensor_);
}

std::optional<host::Environment> VirtualDevices::environment() const {
  if (!sensor_) return std::nullopt;
  const bme280::emul::Environment& air = sensor_->environment();
  return host::Environment{air.temperatureC, air.humidityPercent, air.pressurePa};
}

void VirtualDevices::setEnvironment(const host::Environment& environment) {
  if (sensor_) sensor_->setEnvironment(sensorAir(environment));
}

bme280::emul::SimulatedBme280* VirtualDevices::sensor() {
  return sensor_ ? &*sensor_ : nullptr;
}

i2c_emul::SimulatedI2cBus& VirtualDevices::bus(uint8_t controller) {
  if (controller >= buses_.size()) std::abort();
  return buses_[controller];
}

}  // namespace virtual_board
