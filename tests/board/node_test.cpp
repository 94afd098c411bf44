// setup() and loop() of one image on the virtual board. Built once per image; each test runs in
// a process of its own so the application's globals start fresh.
#include <Arduino.h>
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>
#include <vector>

#include "build_profile.h"
#include "tcp_client.h"
#include "test_hooks.h"
#include "virtual_devices.h"

namespace {

using test_support::TcpClient;

// What the image under test is wired to: its board description.
constexpr const orvane::BuildProfile& kWiring = orvane::kBuildProfiles[BOARD_TEST_IMAGE_INDEX];
// The records it sends: fixed fields with the outputs (pressure in hPa), or the numbers run
// together (pressure in Pa).
constexpr bool kFixedFields = kWiring.recordLayout == orvane::RecordLayout::FixedFieldsWithOutputs;

// The board's devices as the image's node would have them.
virtual_board::VirtualDevices& devices() {
  static virtual_board::VirtualDevices wired(kWiring);
  return wired;
}

std::string gpio(uint8_t pin, const char* what) {
  return "gpio GP" + std::to_string(pin) + " " + what;
}

std::vector<std::string> outputLevels() {
  std::vector<std::string> levels;
  for (uint8_t pin : kWiring.outputPins)
    levels.push_back(digitalRead(pin) == HIGH ? "HIGH" : "LOW");
  return levels;
}

const std::vector<std::string> kAllLow = {"LOW", "LOW", "LOW"};

class Node : public testing::Test {
 protected:
  // Starts the board and runs setup(); the trace and console of start-up are kept apart.
  void start(const host::Options& options = host::test::defaultOptions()) {
    host::test::startBoard(devices(), options);
    setup();
    startupTrace = host::test::takeTrace();
    startupConsole = host::test::takeConsole();
  }

  // Feeds bytes as the client would and lets the loop handle all of them.
  void handle(std::string_view bytes) {
    ASSERT_EQ(host::test::receive(bytes), bytes.size());
    host::test::runUntilIdle();
  }

  std::vector<std::string> startupTrace;
  std::string startupConsole;
};

TEST_F(Node, SetsUpTheOutputsInTheProfileOrderAllLow) {
  start();
  std::vector<std::string> expected;
  for (uint8_t pin : orvane::outputPinsInSetupOrder(kWiring))
    expected.push_back(gpio(pin, "OUTPUT"));
  EXPECT_EQ(startupTrace, expected);  // and no digitalWrite during start-up
  EXPECT_EQ(outputLevels(), kAllLow);
  EXPECT_EQ(startupConsole, "");
}

TEST_F(Node, StartsItsOwnControllerOnItsPinsAt100kHz) {
  start();
  const host::I2cControllerState used = host::test::i2cController(kWiring.i2cController);
  EXPECT_TRUE(used.started);
  EXPECT_EQ(used.sdaPin, kWiring.sdaPin);
  EXPECT_EQ(used.sclPin, kWiring.sclPin);
  EXPECT_EQ(used.clockHz, 100000u);
  EXPECT_FALSE(host::test::i2cController(1 - kWiring.i2cController).started);
}

// The sensor sits where the board description wires it, and nowhere else.
TEST_F(Node, TheSensorIsOnItsOwnBusOnlyAtItsAddress) {
  start();
  const uint8_t other = static_cast<uint8_t>(1 - kWiring.i2cController);
  for (uint8_t address = 0; address < i2c_emul::SimulatedI2cBus::kAddresses; ++address) {
    SCOPED_TRACE(int{address});
    const bool wired = address == kWiring.sensorAddress;
    EXPECT_EQ(devices().bus(kWiring.i2cController).targetAt(address) != nullptr, wired);
    EXPECT_EQ(devices().bus(other).targetAt(address), nullptr);
  }
}

TEST_F(Node, EachOutputCommandDrivesItsOutput) {
  struct Case {
    char command;
    size_t output;
    const char* level;
  };
  const Case cases[] = {{'2', 0, "HIGH"}, {'4', 1, "HIGH"}, {'6', 2, "HIGH"},
                        {'3', 0, "LOW"},  {'5', 1, "LOW"},  {'7', 2, "LOW"}};
  start();
  std::vector<std::string> levels = kAllLow;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("command ") + c.command);
    handle(std::string(1, c.command));
    levels[c.output] = c.level;
    EXPECT_EQ(outputLevels(), levels);
    EXPECT_EQ(host::test::takeTrace(),
              std::vector<std::string>{gpio(kWiring.outputPins[c.output], c.level)});
    EXPECT_EQ(host::test::takeConsole(), std::string(1, c.command) + "\r\n");
  }
}

TEST_F(Node, TwoCommandsInOneGoRunInOrderOnLinesOfTheirOwn) {
  start();
  handle("23");
  const uint8_t pin = kWiring.outputPins[0];
  EXPECT_EQ(host::test::takeTrace(),
            (std::vector<std::string>{gpio(pin, "HIGH"), gpio(pin, "LOW")}));
  EXPECT_EQ(host::test::takeConsole(), "2\r\n3\r\n");
  EXPECT_EQ(outputLevels(), kAllLow);
}

TEST_F(Node, TerminalLineEndsAreEchoedAndOtherwiseIgnored) {
  start();
  TcpClient client(host::test::port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("2\r\n"));
  host::test::runUntilIdle();
  EXPECT_EQ(host::test::takeConsole(), "2\r\n\r\r\n\n\r\n");
  EXPECT_EQ(host::test::takeTrace(),
            (std::vector<std::string>{"spp: connected", gpio(kWiring.outputPins[0], "HIGH")}));
  EXPECT_EQ(client.receive(), "");
}

TEST_F(Node, RepeatedCommandsKeepTheLevel) {
  start();
  handle("22");
  EXPECT_EQ(outputLevels()[0], "HIGH");
  handle("3333");
  EXPECT_EQ(outputLevels()[0], "LOW");
  handle("77");  // output 3 was never on
  EXPECT_EQ(outputLevels(), kAllLow);
  EXPECT_EQ(host::test::takeConsole(), "2\r\n2\r\n3\r\n3\r\n3\r\n3\r\n7\r\n7\r\n");
}

TEST_F(Node, EveryOtherByteIsOnlyEchoed) {
  start();
  TcpClient client(host::test::port());
  ASSERT_TRUE(client.connected());
  host::test::runUntilIdle();
  host::test::takeTrace();
  for (int value = 0; value < 256; ++value) {
    if (value >= '1' && value <= '7') continue;
    const std::string byte(1, static_cast<char>(value));
    SCOPED_TRACE("byte " + std::to_string(value));
    handle(byte);
    EXPECT_EQ(host::test::takeConsole(), byte + "\r\n");
    EXPECT_EQ(host::test::takeTrace(), std::vector<std::string>{});
  }
  EXPECT_EQ(outputLevels(), kAllLow);
  EXPECT_EQ(client.receive(), "");
}

TEST_F(Node, StartsTheSensorWithTheExpectedRegisterWrites) {
  start();
  ASSERT_NE(devices().sensor(), nullptr);
  using Write = bme280::emul::SimulatedBme280::Write;
  // config 0xF5, ctrl_meas 0xF4, ctrl_hum 0xF2. The chip is asleep after power-up, so there
  // is no mode to put back until the last write selects normal mode.
  const std::vector<Write> expected = {
      {0xF5, 0x00},                              // standby 0.5 ms
      {0xF5, 0x00},                              // filter off
      {0xF4, 0x00}, {0xF4, 0x04}, {0xF4, 0x04},  // pressure x1: asleep, set, mode back
      {0xF4, 0x04}, {0xF2, 0x01}, {0xF4, 0x04},  // humidity x1, latched by the ctrl_meas write
      {0xF4, 0x04}, {0xF4, 0x24}, {0xF4, 0x24},  // temperature x1
      {0xF4, 0x27},                              // normal mode
  };
  EXPECT_EQ(devices().sensor()->writeLog(), expected);
}

TEST_F(Node, OpensTheListenerOnlyAfterTheSensorHasBeenStarted) {
  // Sits in front of the sensor and notes, at each bus message, whether the link is open.
  class ListenerWatch final : public i2c_emul::I2cTarget {
   public:
    explicit ListenerWatch(bme280::emul::SimulatedBme280& sensor) : sensor_(sensor) {}
    void onWrite(const uint8_t* data, size_t length, uint64_t nowUs) override {
      note();
      sensor_.onWrite(data, length, nowUs);
    }
    void onRead(uint8_t* buffer, size_t length, uint64_t nowUs) override {
      note();
      sensor_.onRead(buffer, length, nowUs);
    }
    int transactions = 0;
    int withListenerOpen = 0;

   private:
    void note() {
      ++transactions;
      if (host::test::listening()) ++withListenerOpen;
    }
    bme280::emul::SimulatedBme280& sensor_;
  };

  host::test::startBoard(devices());
  ListenerWatch watch(*devices().sensor());
  devices().bus(kWiring.i2cController).attach(kWiring.sensorAddress, watch);
  EXPECT_FALSE(host::test::listening());
  setup();
  EXPECT_TRUE(host::test::listening());
  EXPECT_GT(watch.transactions, 0);
  EXPECT_EQ(watch.withListenerOpen, 0);
  EXPECT_EQ(devices().sensor()->writeLog().back().value, 0x27);  // it reached normal mode
}

struct SensorFault {
  const char* name;
  bool present;
  uint8_t chipId;
};

void PrintTo(const SensorFault& fault, std::ostream* out) {
  *out << fault.name;
}

// The chip's data registers hold a reset pattern until its first conversion; a request at
// once after start-up must still see the air, not that pattern (about 26.5 degrees, 70.4 %).
TEST_F(Node, ARequestAtOnceAfterStartUpSeesTheAir) {
  start();
  handle("1");
  const std::string console = host::test::takeConsole();
  const std::string expectedStart =
      kFixedFields ? "1\r\n21.5,45.0,1013,0,0,0\r\n" : "1\r\n21.545.0101";
  EXPECT_EQ(console.substr(0, expectedStart.size()), expectedStart) << console;
}

// The sensor's bus goes bad under a running node, the way a loose wire or a chip that browned
// out does: the records read zeros (or the chip's reset pattern) while it lasts, and the air
// again once the bus is back, without a restart.
TEST_F(Node, ASensorFaultMidRunShowsInTheRecordsOnlyWhileItLasts) {
  using Chip = bme280::emul::SimulatedBme280;
  const std::string zeros = kFixedFields ? " 0.0, 0.0,   0,0,0,0" : " 0.0 0.0 0.0";
  // 0x80000, 0x80000, 0x8000 through the example calibration.
  const std::string resetPattern = kFixedFields ? "26.5,70.4, 820,0,0,0" : "26.570.482044.5";
  const std::string air = kFixedFields ? "21.5,45.0,1013,0,0,0" : "21.545.0101";
  using Bus = i2c_emul::SimulatedI2cBus;
  struct Case {
    const char* what;
    void (*fault)(Bus&, Chip&);
    const std::string& record;
  };
  const Case cases[] = {
      {"bus held low", [](Bus& b, Chip&) { b.faults.lineHeld = true; }, zeros},
      {"unplugged", [](Bus& b, Chip&) { b.faults.nobodyAnswers = true; }, zeros},
      {"reset under us", [](Bus&, Chip& c) { c.holdData(Chip::kDataResetPattern); }, resetPattern},
  };
  start();
  Chip& chip = *devices().sensor();
  Bus& bus = devices().bus(kWiring.i2cController);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.fault(bus, chip);
    handle("1");
    EXPECT_EQ(host::test::takeConsole(), "1\r\n" + c.record + "\r\n");
    bus.faults = {};
    chip.releaseData();
    handle("1");
    const std::string console = host::test::takeConsole();
    EXPECT_EQ(console.substr(0, 3 + air.size()), "1\r\n" + air) << console;
  }
}

class NodeWithoutAWorkingSensor : public Node, public testing::WithParamInterface<SensorFault> {};

TEST_P(NodeWithoutAWorkingSensor, KeepsServingAndReportsZeros) {
  host::Options options = host::test::defaultOptions();
  options.sensorPresent = GetParam().present;
  options.chipId = GetParam().chipId;
  start(options);
  if (devices().sensor() != nullptr) {
    EXPECT_TRUE(devices().sensor()->writeLog().empty()) << "an unknown chip was configured";
  }
  TcpClient client(host::test::port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("21"));
  host::test::runUntilIdle();
  const std::string record = kFixedFields ? " 0.0, 0.0,   0,1,0,0" : " 0.0 0.0 0.0";
  EXPECT_EQ(outputLevels()[0], "HIGH");
  EXPECT_EQ(host::test::takeConsole(), "2\r\n1\r\n" + record + "\r\n");
  EXPECT_EQ(client.receive(1000), record);
}

INSTANTIATE_TEST_SUITE_P(
    AbsentOrOtherChip, NodeWithoutAWorkingSensor,
    testing::Values(SensorFault{"absent", false, 0x60}, SensorFault{"id_0x61", true, 0x61},
                    SensorFault{"id_0x00", true, 0x00}, SensorFault{"id_0xFF", true, 0xFF}),
    [](const testing::TestParamInfo<SensorFault>& info) { return std::string(info.param.name); });

TEST_F(Node, EachRecordReadsTheAirOfTheLatestConversion) {
  start();
  TcpClient client(host::test::port());
  ASSERT_TRUE(client.connected());
  const std::string first = kFixedFields ? "21.5,45.0,1013,0,0,0" : "21.545.0101325.8";
  ASSERT_TRUE(client.send("1"));
  host::test::runUntilIdle();
  EXPECT_EQ(client.receive(1000), first);

  host::test::setEnvironment({-5.25, 45.2, 101325.0});
  delay(20);  // a couple of normal-mode periods
  const std::string second = kFixedFields ? "-5.3,45.2,1013,0,0,0" : "-5.345.2101324.3";
  ASSERT_TRUE(client.send("1"));
  host::test::runUntilIdle();
  EXPECT_EQ(client.receive(1000), second);
  EXPECT_EQ(host::test::takeConsole(), "1\r\n" + first + "\r\n1\r\n" + second + "\r\n");
}

TEST_F(Node, ServesAClientThatConnectsDisconnectsAndReconnects) {
  start();
  {
    TcpClient first(host::test::port());
    ASSERT_TRUE(first.connected());
    ASSERT_TRUE(first.send("2"));
    host::test::runUntilIdle();
    EXPECT_EQ(outputLevels()[0], "HIGH");
  }
  host::test::runUntilIdle();
  TcpClient second(host::test::port());
  ASSERT_TRUE(second.connected());
  ASSERT_TRUE(second.send("31"));
  host::test::runUntilIdle();
  EXPECT_EQ(outputLevels()[0], "LOW");
  EXPECT_FALSE(second.receive(1000).empty()) << "the reconnected client got no record";
  const uint8_t pin = kWiring.outputPins[0];
  EXPECT_EQ(host::test::takeTrace(),
            (std::vector<std::string>{"spp: connected", gpio(pin, "HIGH"), "spp: disconnected",
                                      "spp: connected", gpio(pin, "LOW")}));
}

TEST_F(Node, ASecondClientIsClosedAtOnceWhileTheFirstIsServed) {
  start();
  TcpClient first(host::test::port());
  ASSERT_TRUE(first.connected());
  host::test::runUntilIdle();
  TcpClient second(host::test::port());
  ASSERT_TRUE(second.connected());
  host::test::runUntilIdle();
  EXPECT_TRUE(second.closedByPeer(1000));
  ASSERT_TRUE(first.send("1"));
  host::test::runUntilIdle();
  EXPECT_FALSE(first.receive(1000).empty());
}

TEST_F(Node, AClientThatStopsSendingStillGetsItsRecordThenIsClosed) {
  start();
  TcpClient client(host::test::port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("1"));
  client.shutdownSending();
  host::test::runUntilIdle();
  EXPECT_FALSE(client.receive(1000).empty());
  EXPECT_TRUE(client.closedByPeer(1000));
}

TEST_F(Node, AClientGoneBeforeItsReplyLeavesTheConsoleCopyAndTheLoopGoingOn) {
  start();
  {
    TcpClient client(host::test::port());
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send("1"));
  }
  host::test::runUntilIdle();
  const std::string console = host::test::takeConsole();
  EXPECT_EQ(console.substr(0, 3), "1\r\n");
  EXPECT_GT(console.size(), 5u) << "no console copy of the record";
  handle("2");
  EXPECT_EQ(outputLevels()[0], "HIGH");
}

TEST_F(Node, BytesBeyondThirtyOneWaitingAreDropped) {
  start();
  const std::string burst = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";  // 40 bytes
  EXPECT_EQ(host::test::receive(burst), 31u);
  host::test::runUntilIdle();
  std::string expected;
  for (char c : burst.substr(0, 31)) expected += std::string(1, c) + "\r\n";
  EXPECT_EQ(host::test::takeConsole(), expected);
  EXPECT_EQ(host::test::droppedBytes(), 9u);
}

TEST_F(Node, BytesBeyondThirtyOneInOneTcpSegmentAreDropped) {
  start();
  TcpClient client(host::test::port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send(std::string(40, '2')));
  host::test::runUntilIdle();
  std::string expected;
  for (int i = 0; i < 31; ++i) expected += "2\r\n";
  EXPECT_EQ(host::test::takeConsole(), expected);
}

TEST_F(Node, AStalledConsoleDoesNotStopTheOutputCommands) {
  start();
  host::test::setConsoleStalled(true);
  const unsigned long before = millis();
  handle("246");
  const unsigned long took = millis() - before;
  EXPECT_EQ(outputLevels(), (std::vector<std::string>{"HIGH", "HIGH", "HIGH"}));
  // The first echo waits out the console's one second, the rest are dropped at once.
  EXPECT_GE(took, 1000u);
  EXPECT_LT(took, 1500u);
  host::test::setConsoleStalled(false);
  handle("3");
  EXPECT_EQ(host::test::takeConsole(), "3\r\n");
}

}  // namespace
