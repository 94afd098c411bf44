// orvane-monitor against the real node: every image built for the virtual board, started
// with known air and watched through their trace.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <regex>
#include <thread>

#include "child_process.h"
#include "image_layout.h"
#include "tcp_client.h"
#include "virtual_node.h"

namespace orvane::monitor::testing_support {
namespace {

using namespace std::chrono_literals;
using Stream = ChildProcess::Stream;

using Node = VirtualNode;
using protocol::RecordLayout;

// The image the tests that need only one node run: the first board in the table.
const Image& firstImage() {
  return nodeImages().front();
}

std::vector<std::string> monitorArgs(std::initializer_list<std::string> args) {
  std::vector<std::string> argv{ORVANE_MONITOR_PATH};
  argv.insert(argv.end(), args);
  return argv;
}

// The text of one member's value in a JSON line of the monitor.
std::string member(const std::string& line, const std::string& key) {
  const std::string marker = "\"" + key + "\":";
  const size_t start = line.find(marker);
  if (start == std::string::npos) return "<missing>";
  size_t end = start + marker.size();
  int depth = 0;
  for (; end < line.size(); ++end) {
    const char c = line[end];
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (depth == 0 && (c == ',' || c == '}')) break;
  }
  return line.substr(start + marker.size(), end - start - marker.size());
}

struct ReadingCase {
  RecordLayout layout;
  std::vector<std::string> nodeArgs;
  std::string temperature;
  std::string humidity;
  double pressurePa;
  double pressureTolerance;
  std::string outputs;
  std::string cut;
  std::string sensor;
};

// How far the pressure in a record may be from the air the node was started with. Whole
// hectopascals hide the sensor's own error; in pascals it shows: the simulated sensor gives the
// nearest value its codes can, within 1.51 Pa at the node's oversampling, and the record rounds
// that to 0.1 Pa.
constexpr double kHectopascalRecord = 0;
constexpr double kPascalRecord = 1.6;

// Per record layout, so every board of that layout is held to them.
// clang-format off
const ReadingCase kReadingCases[] = {
    {RecordLayout::FixedFieldsWithOutputs,
     {"--temperature", "23.42", "--humidity", "45.23", "--pressure", "101325"},
     "23.4", "45.2", 101300, kHectopascalRecord, "[0,0,0]", "[]", "true"},
    {RecordLayout::FixedFieldsWithOutputs,
     {"--temperature", "-12.34", "--humidity", "100", "--pressure", "98765.43"},
     "-12", "100", 98800, kHectopascalRecord, "[0,0,0]", R"(["temperature","humidity"])", "true"},
    {RecordLayout::FixedFieldsWithOutputs,
     {"--temperature", "-5.25", "--humidity", "0", "--pressure", "30000"},
     "-5.3", "0.0", 30000, kHectopascalRecord, "[0,0,0]", "[]", "true"},
    {RecordLayout::FixedFieldsWithOutputs,
     {"--no-sensor"}, "null", "null", 0, 0, "[0,0,0]", "[]", "false"},
    {RecordLayout::NumbersRunTogether,
     {"--temperature", "23.42", "--humidity", "45.23", "--pressure", "101325"},
     "23.4", "45.2", 101325, kPascalRecord, "null", "[]", "true"},
    {RecordLayout::NumbersRunTogether,
     {"--temperature", "-12.34", "--humidity", "100", "--pressure", "98765.43"},
     "-12", "100", 98765.43, kPascalRecord, "null", R"(["temperature","humidity"])", "true"},
    {RecordLayout::NumbersRunTogether,
     {"--temperature", "-5.25", "--humidity", "0", "--pressure", "30000"},
     "-5.3", "0.0", 30000, kPascalRecord, "null", "[]", "true"},
    {RecordLayout::NumbersRunTogether,
     {"--no-sensor"}, "null", "null", 0, 0, "null", "[]", "false"},
};
// clang-format on

// One image started with one case's air, and the monitor reading it twice, the layout told
// by each record or `forced` on the command line.
void checkReadings(const Image& image, const ReadingCase& c, bool forced) {
  SCOPED_TRACE(testing::Message() << image.name << " " << c.nodeArgs[0]
                                  << (forced ? " --layout" : " detected"));
  Node node(image, c.nodeArgs);
  std::vector<std::string> argv =
      monitorArgs({node.address(), "--json", "--count", "2", "--interval", "0.1"});
  if (forced) argv.insert(argv.end(), {"--layout", layoutNameOf(image)});
  ChildProcess monitor(argv);
  ASSERT_EQ(monitor.wait(10s), 0);
  EXPECT_TRUE(monitor.lines(Stream::Err).empty()) << monitor.lines(Stream::Err)[0];
  ASSERT_EQ(monitor.lines(Stream::Out).size(), 2u);
  for (const std::string& line : monitor.lines(Stream::Out)) {
    EXPECT_EQ(member(line, "temperature_c"), c.temperature) << line;
    EXPECT_EQ(member(line, "humidity_pct"), c.humidity) << line;
    if (c.sensor == "true") {
      EXPECT_NEAR(std::strtod(member(line, "pressure_pa").c_str(), nullptr), c.pressurePa,
                  c.pressureTolerance)
          << line;
    } else {
      EXPECT_EQ(member(line, "pressure_pa"), "null") << line;
    }
    EXPECT_EQ(member(line, "outputs"), c.outputs) << line;
    EXPECT_EQ(member(line, "cut"), c.cut) << line;
    EXPECT_EQ(member(line, "sensor"), c.sensor) << line;
  }
  node.stop();
}

TEST(MonitorAgainstTheNode, ReadingsAreWhatTheNodeWasStartedWith) {
  for (const Image& image : nodeImages()) {
    size_t cases = 0;
    for (const ReadingCase& c : kReadingCases) {
      if (c.layout != image.profile.recordLayout) continue;
      ++cases;
      for (const bool forced : {false, true}) {
        checkReadings(image, c, forced);
      }
    }
    EXPECT_GT(cases, 0u) << image.name << ": no expected readings for its record layout";
  }
}

std::vector<std::string> pinChanges(const std::vector<std::string>& trace) {
  std::vector<std::string> changes;
  for (const std::string& line : trace) {
    if (line.starts_with("gpio ") && (line.ends_with(" HIGH") || line.ends_with(" LOW"))) {
      changes.push_back(line);
    }
  }
  return changes;
}

std::string pinLine(const Image& image, int output, const char* level) {
  return "gpio GP" + std::to_string(image.profile.outputPins[output - 1]) + " " + level;
}

TEST(MonitorAgainstTheNode, SetSwitchesTheNodesOutputsInOrderBeforeTheFirstReading) {
  for (const Image& image : nodeImages()) {
    SCOPED_TRACE(image.name);
    Node node(image, {});
    ChildProcess monitor(monitorArgs({node.address(), "--set", "1=on", "--set", "2=on", "--set",
                                      "3=on", "--set", "2=off", "--json", "--count", "1"}));
    ASSERT_EQ(monitor.wait(10s), 0);
    const std::vector<std::string> expected = {pinLine(image, 1, "HIGH"), pinLine(image, 2, "HIGH"),
                                               pinLine(image, 3, "HIGH"), pinLine(image, 2, "LOW")};
    EXPECT_EQ(pinChanges(node.stop()), expected);
    ASSERT_EQ(monitor.lines(Stream::Out).size(), 1u);
    // The reading comes after the switching, so the fixed layout already shows it.
    EXPECT_EQ(member(monitor.lines(Stream::Out)[0], "outputs"),
              recordShowsOutputs(image) ? "[1,0,1]" : "null");
  }
}

// The one record that confirms the switch is asked for after it and not printed; with a layout
// that does not show the outputs, so that only the trace tells the switch was done.
TEST(MonitorAgainstTheNode, CountZeroSwitchesAndConfirmsWithoutPrinting) {
  const Image& image = firstImageWith(RecordLayout::NumbersRunTogether);
  Node node(image, {});
  ChildProcess monitor(monitorArgs({node.address(), "--set", "3=on", "--count", "0"}));
  ASSERT_EQ(monitor.wait(10s), 0);
  EXPECT_TRUE(node.process().waitForLineContaining(Stream::Err, pinLine(image, 3, "HIGH"), 5s));
  node.stop();
  EXPECT_TRUE(monitor.lines(Stream::Out).empty());
  // The node prints every byte it received and every record on its console.
  std::vector<std::string> received;
  for (const std::string& line : node.process().lines(Stream::Out)) {
    if (line.size() == 2 && line[1] == '\r') received.push_back(line.substr(0, 1));
  }
  EXPECT_EQ(received, (std::vector<std::string>{"6", "1"}));
}

// More switches than the node's 31-byte queue holds: none of them and no request is lost.
TEST(MonitorAgainstTheNode, MoreSwitchesThanTheQueueHoldsAllReachTheNode) {
  for (const Image& image : nodeImages()) {
    SCOPED_TRACE(image.name);
    Node node(image, {});
    std::vector<std::string> argv = monitorArgs({node.address(), "--json", "--count", "1"});
    std::vector<std::string> expected;
    for (int round = 0; round < 20; ++round) {
      argv.insert(argv.end(), {"--set", "1=on", "--set", "1=off"});
      expected.push_back(pinLine(image, 1, "HIGH"));
      expected.push_back(pinLine(image, 1, "LOW"));
    }
    argv.insert(argv.end(), {"--set", "3=on"});
    expected.push_back(pinLine(image, 3, "HIGH"));
    ChildProcess monitor(argv);
    ASSERT_EQ(monitor.wait(10s), 0);
    EXPECT_TRUE(monitor.lines(Stream::Err).empty()) << monitor.lines(Stream::Err)[0];
    EXPECT_EQ(pinChanges(node.stop()), expected);
    ASSERT_EQ(monitor.lines(Stream::Out).size(), 1u);
    EXPECT_EQ(member(monitor.lines(Stream::Out)[0], "outputs"),
              recordShowsOutputs(image) ? "[0,0,1]" : "null");
  }
}

// While another client holds the node, the node closes the monitor at once: the switch is not
// done, and the run says so instead of reporting success. Once the node is free it is done.
TEST(MonitorAgainstTheNode, ASwitchTheNodeNeverTookIsAFailure) {
  Node node(firstImage(), {});
  test_support::TcpClient other(node.port());
  ASSERT_TRUE(other.connected());
  ASSERT_TRUE(node.process().waitForLineContaining(Stream::Err, "spp: connected", 5s));

  ChildProcess refused(
      monitorArgs({node.address(), "--set", "1=on", "--count", "0", "--timeout", "2"}));
  EXPECT_EQ(refused.wait(10s), 1);
  ASSERT_FALSE(refused.lines(Stream::Err).empty());
  EXPECT_NE(refused.lines(Stream::Err).back().find("output 1 on not confirmed"), std::string::npos)
      << refused.lines(Stream::Err).back();
  other.close();
  ASSERT_TRUE(node.process().waitForLineContaining(Stream::Err, "spp: disconnected", 5s));

  ChildProcess taken(monitorArgs({node.address(), "--set", "1=on", "--count", "0"}));
  EXPECT_EQ(taken.wait(10s), 0);
  EXPECT_EQ(pinChanges(node.stop()), (std::vector<std::string>{pinLine(firstImage(), 1, "HIGH")}));
}

TEST(MonitorAgainstTheNode, ANodeRestartedMidRunIsReconnectedAndPollingGoesOn) {
  auto node =
      std::make_unique<Node>(firstImage(), std::vector<std::string>{"--temperature", "21.52"});
  const uint16_t port = node->port();
  ChildProcess monitor(monitorArgs({node->address(), "--json", "--interval", "0.2"}));
  ASSERT_TRUE(monitor.waitForLineContaining(Stream::Out, "\"temperature_c\":21.5", 10s));

  node->stop();
  ASSERT_TRUE(monitor.waitForLineContaining(Stream::Err, "lost the connection", 10s));
  node = std::make_unique<Node>(firstImage(), std::vector<std::string>{"--temperature", "30.12"},
                                port);
  ASSERT_TRUE(monitor.waitForLineContaining(Stream::Err, "reconnected", 30s));
  EXPECT_TRUE(monitor.waitForLineContaining(Stream::Out, "\"temperature_c\":30.1", 10s));
  monitor.signal(SIGINT);
  EXPECT_EQ(monitor.wait(5s), 0);
  node->stop();
}

}  // namespace
}  // namespace orvane::monitor::testing_support
