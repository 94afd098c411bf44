// What gets wired to which header pin for one build profile: the parts, their terminals and the
// header pins they meet. Drawing and tables are both made from this, so they cannot disagree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "boards/build_profile.h"
#include "boards/pico_w.h"

namespace orvane::wiring {

// The header is drawn as the board's facts give it.
using namespace orvane::pico_w;

enum class Net : uint8_t {
  Power3v3,
  Ground,
  Sda,
  Scl,
  LinkTx,
  LinkRx,
  LinkState,
  LinkKey,
  Output,
};

// A wire from a header pin to a terminal of a part.
struct PinWire {
  uint8_t physical;
  Net net;
  std::string function;  // what the pin does here: "SDA", "TX", "GND"
  std::string terminal;  // the part's terminal it ends on
};

// A terminal wired at the part itself rather than to a particular header pin: to the 3V3 supply
// or to ground.
struct Tie {
  std::string terminal;
  Net net;  // Power3v3 or Ground
};

struct Part {
  std::string title;
  std::vector<std::string> notes;
  std::vector<PinWire> wires;
  std::vector<Tie> ties;
};

// One output with its example load: pin -> series resistor -> LED -> ground.
struct OutputLoad {
  int number;  // 1..3
  uint8_t gpio;
  uint8_t physical;
  char onCommand;
  char offCommand;
};

inline constexpr int kSeriesResistorOhms = 330;

struct WiringPlan {
  std::string profileName;
  uint8_t i2cController;
  uint8_t sensorAddress;
  uint8_t linkUart;
  SerialLinkWiring link;
  std::vector<OutputLoad> outputs;
  Part sensor;
  Part linkModule;
};

// Throws std::invalid_argument naming the profile and the pin when the profile cannot be wired
// as it stands: a GPIO the header does not bring out, a pin used twice, an address the sensor
// cannot take. (The build refuses such a profile too; the tool says which pin is wrong.)
WiringPlan planWiring(const BuildProfile& profile);

// "GP20 · pin 26"
std::string gpioLabel(uint8_t gpio);
std::string pinLabel(const PinWire& wire);

}  // namespace orvane::wiring
