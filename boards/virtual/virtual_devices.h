// The devices of the virtual Pico W, as a build profile wires them: a simulated I2C bus on
// each controller, and the simulated BME280 on the profile's controller at its address. The
// one place that says which simulated chip sits where; the host backend is handed them
// (host::BoardDevices) and knows none of them.
#pragma once

#include <emul/simulated_bme280.h>
#include <simulated_i2c_bus.h>

#include <array>
#include <cstdint>
#include <optional>

#include "board.h"
#include "build_profile.h"
#include "i2c_bus.h"

namespace virtual_board {

class VirtualDevices final : public host::BoardDevices {
 public:
  explicit VirtualDevices(const orvane::BuildProfile& profile);
  VirtualDevices(const VirtualDevices&) = delete;
  VirtualDevices& operator=(const VirtualDevices&) = delete;

  void start(const host::Options& options) override;
  std::optional<host::Environment> environment() const override;
  void setEnvironment(const host::Environment& environment) override;

  // For tests: the sensor (nullptr when the board started without one), and a controller's
  // bus, to attach a device of the test's own or to break the wires. start() clears the faults.
  bme280::emul::SimulatedBme280* sensor();
  i2c_emul::SimulatedI2cBus& bus(uint8_t controller);

 private:
  const orvane::BuildProfile& profile_;
  std::array<i2c_emul::SimulatedI2cBus, host::kI2cControllers> buses_;
  std::optional<bme280::emul::SimulatedBme280> sensor_;
};

}  // namespace virtual_board
