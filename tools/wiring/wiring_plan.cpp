#include "wiring_plan.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <stdexcept>

namespace orvane::wiring {

namespace {

// One claim on a GPIO, with `use` worded to fit an error message such as "GP4 is both output 1 and
// I2C SDA".
struct PinUse {
  uint8_t gpio;
  std::string use;
};

// planWiring calls this only for its throw and drops the result; the plain
// `*physicalPinOfGpio(...)` there would be undefined for a GPIO without a header pin.
uint8_t headerPinOf(const std::string& profile, const PinUse& use) {
  const auto physical = physicalPinOfGpio(use.gpio);
  if (!physical) {
    throw std::invalid_argument(profile + ": " + use.use + " is on GP" + std::to_string(use.gpio) +
                                ", which the Pico W header does not bring out");
  }
  return *physical;
}

// Compares each pair once, so the first clash in list order is the one reported. Ground pins have
// no GPIO and are kept apart by groundsTaken instead.
void requireDistinct(const std::string& profile, const std::vector<PinUse>& uses) {
  for (size_t i = 0; i < uses.size(); ++i) {
    for (size_t j = i + 1; j < uses.size(); ++j) {
      if (uses[i].gpio == uses[j].gpio) {
        throw std::invalid_argument(profile + ": GP" + std::to_string(uses[i].gpio) + " is both " +
                                    uses[i].use + " and " + uses[j].use);
      }
    }
  }
}

// The ground pin on the same side as the part's wires that stretches the part least, so its
// ground wire runs straight beside its signal wires.
uint8_t nearestGroundPin(const std::vector<PinWire>& wires, const std::vector<uint8_t>& taken) {
  // The first wire alone decides the side, so `wires` must not be empty.
  const Side side = sideOf(wires.front().physical);
  int top = std::numeric_limits<int>::max();
  int bottom = std::numeric_limits<int>::min();
  for (const PinWire& wire : wires) {
    top = std::min(top, rowOf(wire.physical));
    bottom = std::max(bottom, rowOf(wire.physical));
  }
  // Stays 0, which is no header pin, when no ground on this side is free.
  uint8_t best = 0;
  int bestGrowth = std::numeric_limits<int>::max();
  for (const HeaderPin& pin : kPicoWHeader) {
    if (pin.kind != PinKind::Ground || sideOf(pin.physical) != side) continue;
    if (std::find(taken.begin(), taken.end(), pin.physical) != taken.end()) continue;
    const int row = rowOf(pin.physical);
    // Rows the part would grow by: with signals on rows 5 to 6, a ground on row 8 costs 2, one on
    // row 4 costs 1, and one within the span costs 0. On equal cost the earlier pin in
    // kPicoWHeader wins.
    const int growth = std::max(0, top - row) + std::max(0, row - bottom);
    if (growth < bestGrowth) {
      best = pin.physical;
      bestGrowth = growth;
    }
  }
  return best;
}

std::string addressText(uint8_t address) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Starts from a std::string because adding a char to a literal would move the pointer instead of
  // appending. The two halves of the byte give one digit each, so 0x76 reads "0x76" where
  // std::to_string would give "118".
  return std::string("0x") + kHex[address >> 4] + kHex[address & 0xF];
}

}  // namespace

WiringPlan planWiring(const BuildProfile& profile) {
  const SerialLinkWiring& link = profile.link;
  const std::string name = profile.name;
  if (profile.i2cController > 1) {
    throw std::invalid_argument(name + ": the RP2040 has no I2C controller " +
                                std::to_string(profile.i2cController));
  }
  if (!bme280::isChipAddress(profile.sensorAddress)) {
    throw std::invalid_argument(name + ": a BME280 answers only at 0x76 or 0x77, not at " +
                                addressText(profile.sensorAddress));
  }

  std::vector<PinUse> uses;
  for (size_t i = 0; i < profile.outputPins.size(); ++i) {
    uses.push_back({profile.outputPins[i], "output " + std::to_string(i + 1)});
  }
  uses.push_back({profile.sdaPin, "I2C SDA"});
  uses.push_back({profile.sclPin, "I2C SCL"});
  uses.push_back({link.txPin, "the Bluetooth module's TX"});
  uses.push_back({link.rxPin, "the Bluetooth module's RX"});
  uses.push_back({link.statePin, "the Bluetooth module's link state"});
  uses.push_back({link.keyPin, "the Bluetooth module's KEY"});
  requireDistinct(name, uses);
  for (const PinUse& use : uses) headerPinOf(name, use);

  WiringPlan plan{};
  plan.profileName = name;
  plan.i2cController = profile.i2cController;
  plan.sensorAddress = profile.sensorAddress;
  plan.linkUart = kLinkUart;
  plan.link = link;

  for (size_t i = 0; i < profile.outputPins.size(); ++i) {
    const int number = static_cast<int>(i) + 1;
    const uint8_t gpio = profile.outputPins[i];
    plan.outputs.push_back({number, gpio, *physicalPinOfGpio(gpio), static_cast<char>('2' + 2 * i),
                            static_cast<char>('3' + 2 * i)});
  }

  std::vector<uint8_t> groundsTaken;

  const std::string bus = "I2C" + std::to_string(profile.i2cController);
  Part& sensor = plan.sensor;
  sensor.title = "BME280 breakout";
  sensor.notes = {bus + ", address " + addressText(profile.sensorAddress)};
  sensor.wires = {
      {*physicalPinOfGpio(profile.sdaPin), Net::Sda, bus + " SDA", "SDA"},
      {*physicalPinOfGpio(profile.sclPin), Net::Scl, bus + " SCL", "SCL"},
  };
  groundsTaken.push_back(nearestGroundPin(sensor.wires, groundsTaken));
  sensor.wires.push_back({groundsTaken.back(), Net::Ground, "", "GND"});
  // CSB high selects I2C; SDO picks the address's low bit.
  sensor.ties = {
      {"VCC", Net::Power3v3},
      {"CSB", Net::Power3v3},
      {"SDO", profile.sensorAddress == bme280::kAddressSdoLow ? Net::Ground : Net::Power3v3}};
  std::stable_sort(sensor.ties.begin(), sensor.ties.end(),
                   [](const Tie& a, const Tie& b) { return a.net < b.net; });

  const std::string uart = "UART" + std::to_string(plan.linkUart);
  Part& module = plan.linkModule;
  module.title = "Bluetooth module";
  // The node sets the module's baud itself, so none is given here.
  module.notes = {"serial, " + uart};
  module.wires = {
      {*physicalPinOfGpio(link.txPin), Net::LinkTx, uart + " TX", "RXD"},
      {*physicalPinOfGpio(link.rxPin), Net::LinkRx, uart + " RX", "TXD"},
      {*physicalPinOfGpio(link.statePin), Net::LinkState, "link state", "STATE"},
      {*physicalPinOfGpio(link.keyPin), Net::LinkKey, "module set-up", "KEY"},
  };
  groundsTaken.push_back(nearestGroundPin(module.wires, groundsTaken));
  module.wires.push_back({groundsTaken.back(), Net::Ground, "", "GND"});
  module.ties = {{"VCC", Net::Power3v3}};
  return plan;
}

// A GPIO without a header pin gives "pin 0" here rather than an error.
std::string gpioLabel(uint8_t gpio) {
  return "GP" + std::to_string(gpio) + " \u00b7 pin " +
         std::to_string(physicalPinOfGpio(gpio).value_or(0));
}

std::string pinLabel(const PinWire& wire) {
  const HeaderPin& pin = headerPin(wire.physical);
  std::string label = std::string(pin.name) + " \u00b7 pin " + std::to_string(pin.physical);
  // Ground wires carry an empty function, so their label ends after the pin number.
  if (!wire.function.empty()) label += " \u00b7 " + wire.function;
  return label;
}

}  // namespace orvane::wiring
