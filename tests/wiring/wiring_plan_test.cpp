#include "wiring_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "boards/pico_w.h"
#include "fixture_boards.h"

namespace orvane::wiring {
namespace {

const Part& partNamed(const WiringPlan& plan, const std::string& title) {
  return plan.sensor.title == title ? plan.sensor : plan.linkModule;
}

// -1 is no header pin, so a missing terminal fails the comparison instead of passing by chance.
int physicalOf(const Part& part, const std::string& terminal) {
  for (const PinWire& wire : part.wires) {
    if (wire.terminal == terminal) return wire.physical;
  }
  return -1;
}

struct Connection {
  size_t profile;
  const char* part;
  const char* terminal;
  int physical;
};

TEST(WiringPlan, WiresEveryPartToTheProfilesPins) {
  const std::vector<Connection> connections{
      {0, "BME280 breakout", "SDA", 26},   {0, "BME280 breakout", "SCL", 27},
      {1, "BME280 breakout", "SDA", 24},   {1, "BME280 breakout", "SCL", 25},
      {0, "Bluetooth module", "RXD", 6},   {0, "Bluetooth module", "TXD", 7},
      {0, "Bluetooth module", "STATE", 9}, {1, "Bluetooth module", "RXD", 6},
      {0, "Bluetooth module", "KEY", 10},  {1, "Bluetooth module", "KEY", 10},
  };
  for (const Connection& c : connections) {
    const BuildProfile& board = fixture::kBoards[c.profile];
    const WiringPlan plan = planWiring(board);
    EXPECT_EQ(physicalOf(partNamed(plan, c.part), c.terminal), c.physical)
        << plan.profileName << " " << c.part << " " << c.terminal;
  }
}

TEST(WiringPlan, GroundsEachPartOnItsOwnNearbyGroundPin) {
  for (const BuildProfile& profile : kBuildProfiles) {
    const WiringPlan plan = planWiring(profile);
    const int sensorGround = physicalOf(plan.sensor, "GND");
    const int moduleGround = physicalOf(plan.linkModule, "GND");
    EXPECT_EQ(headerPin(sensorGround).kind, PinKind::Ground) << plan.profileName;
    EXPECT_EQ(headerPin(moduleGround).kind, PinKind::Ground) << plan.profileName;
    EXPECT_NE(sensorGround, moduleGround) << plan.profileName;
    // Next to the signals, so the part's wires run side by side.
    EXPECT_LE(std::abs(rowOf(sensorGround) - rowOf(physicalOf(plan.sensor, "SDA"))), 2);
    EXPECT_EQ(sideOf(sensorGround), sideOf(physicalOf(plan.sensor, "SDA")));
  }
  const BuildProfile& board = fixture::kBoards[0];
  EXPECT_EQ(physicalOf(planWiring(board).linkModule, "GND"), 8);
}

TEST(WiringPlan, DrivesEachOutputFromItsCommandPair) {
  const WiringPlan plan = planWiring(fixture::kBoards[1]);
  ASSERT_EQ(plan.outputs.size(), 3U);
  // Output 2 is GP22 and output 3 GP21 in this profile, whatever order they are set up in.
  const std::vector<OutputLoad> expected{
      {1, 20, 26, '2', '3'}, {2, 22, 29, '4', '5'}, {3, 21, 27, '6', '7'}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(plan.outputs[i].number, expected[i].number);
    EXPECT_EQ(plan.outputs[i].gpio, expected[i].gpio);
    EXPECT_EQ(plan.outputs[i].physical, expected[i].physical);
    EXPECT_EQ(plan.outputs[i].onCommand, expected[i].onCommand);
    EXPECT_EQ(plan.outputs[i].offCommand, expected[i].offCommand);
  }
}

// Net::Output is neither of the levels the test expects, so a missing SDO tie fails it.
Net sdoNet(const WiringPlan& plan) {
  for (const Tie& tie : plan.sensor.ties) {
    if (tie.terminal == "SDO") return tie.net;
  }
  return Net::Output;
}

TEST(WiringPlan, TiesSdoToTheLevelThatGivesTheAddress) {
  BuildProfile profile = fixture::kBoards[0];
  EXPECT_EQ(sdoNet(planWiring(profile)), Net::Ground);
  profile.sensorAddress = 0x77;
  EXPECT_EQ(sdoNet(planWiring(profile)), Net::Power3v3);
}

struct Misfit {
  const char* what;
  BuildProfile profile;
  const char* message;
};

// Works on a copy, so the fixture board stays as it is for the next misfit. The plain function
// pointer takes only lambdas without captures.
BuildProfile changed(void (*change)(BuildProfile&)) {
  BuildProfile profile = fixture::kBoards[0];
  change(profile);
  return profile;
}

TEST(WiringPlan, RefusesProfilesThatCannotBeWired) {
  const std::vector<Misfit> misfits{
      {"a GPIO the header lacks", changed([](BuildProfile& p) { p.outputPins[1] = 23; }),
       "output 2 is on GP23, which the Pico W header does not bring out"},
      {"an output on the data line", changed([](BuildProfile& p) { p.outputPins[0] = 20; }),
       "GP20 is both output 1 and I2C SDA"},
      {"an output on the module's TX", changed([](BuildProfile& p) { p.outputPins[2] = 4; }),
       "GP4 is both output 3 and the Bluetooth module's TX"},
      {"KEY on an output", changed([](BuildProfile& p) { p.link.keyPin = 2; }),
       "GP2 is both output 3 and the Bluetooth module's KEY"},
      {"KEY on a GPIO the header lacks", changed([](BuildProfile& p) { p.link.keyPin = 24; }),
       "the Bluetooth module's KEY is on GP24, which the Pico W header does not bring out"},
      {"an address no BME280 has", changed([](BuildProfile& p) { p.sensorAddress = 0x50; }),
       "not at 0x50"},
      {"a third I2C controller", changed([](BuildProfile& p) { p.i2cController = 2; }),
       "no I2C controller 2"},
  };
  for (const Misfit& misfit : misfits) {
    try {
      planWiring(misfit.profile);
      ADD_FAILURE() << misfit.what << ": accepted";
    } catch (const std::invalid_argument& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(misfit.message), std::string::npos) << misfit.what << ": " << message;
      EXPECT_EQ(message.rfind("Orvane: ", 0), 0U) << message;
    }
  }
}

TEST(WiringPlan, RefusesAModulePinThatClashesWithTheBus) {
  BuildProfile board = fixture::kBoards[1];
  board.link.statePin = board.sclPin;
  EXPECT_THROW(planWiring(board), std::invalid_argument);
}

TEST(WiringPlan, LabelsPinsByGpioAndPhysicalNumber) {
  EXPECT_EQ(gpioLabel(22), "GP22 \u00b7 pin 29");
  // The wire holds only the header pin; the GPIO number in the label follows from it, pin 26 being
  // GP20.
  EXPECT_EQ(pinLabel({26, Net::Sda, "I2C0 SDA", "SDA"}), "GP20 \u00b7 pin 26 \u00b7 I2C0 SDA");
  EXPECT_EQ(pinLabel({8, Net::Ground, "", "GND"}), "GND \u00b7 pin 8");
}

}  // namespace
}  // namespace orvane::wiring
