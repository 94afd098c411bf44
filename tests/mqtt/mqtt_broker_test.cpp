// orvane-monitor --mqtt between the node on the virtual board and a real broker, watched by a
// second client that also commands the switches.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "child_process.h"
#include "fake_node.h"
#include "ha_discovery.h"
#include "image_layout.h"
#include "mqtt_bridge.h"
#include "mqtt_test_support.h"
#include "repeat_limiter.h"
#include "tcp_listener.h"
#include "virtual_node.h"

namespace orvane::monitor::testing_support {
namespace {

using namespace std::chrono_literals;
using Stream = ChildProcess::Stream;

constexpr auto kWait = 15s;

using protocol::RecordLayout;

// The image the tests that need only one node run: the first board in the table.
const Image& firstImage() {
  return nodeImages().front();
}

// A node on the virtual board, as the bridge's topics name it, with its outputs in its trace.
class Node : public VirtualNode {
 public:
  using VirtualNode::VirtualNode;

  std::string topicPrefix() const { return "orvane/127_0_0_1_" + std::to_string(port()); }
  std::string discoveryId() const { return "127_0_0_1_" + std::to_string(port()); }

  // The trace line of output N (1 to 3) going "HIGH" or "LOW".
  std::string pinLine(unsigned output, const char* level) const {
    return "gpio GP" + std::to_string(image().profile.outputPins[output - 1]) + " " + level;
  }
  bool waitForTrace(const std::string& line, std::chrono::milliseconds timeout = kWait) {
    return process().waitForLineContaining(Stream::Err, line, timeout).has_value();
  }
  std::vector<std::string> pinChanges() {
    process().waitForLine(
        Stream::Err, [](const std::string&) { return false; }, 300ms);
    std::vector<std::string> changes;
    for (const std::string& line : process().lines(Stream::Err)) {
      if (line.starts_with("gpio ") && (line.ends_with(" HIGH") || line.ends_with(" LOW"))) {
        changes.push_back(line);
      }
    }
    return changes;
  }
};

std::unique_ptr<ChildProcess> bridge(const Node& node, const Broker& broker,
                                     std::vector<std::string> extra = {}) {
  std::vector<std::string> argv{
      ORVANE_MONITOR_PATH, node.address(), "--interval", "0.2", "--json", "--mqtt", broker.url()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return std::make_unique<ChildProcess>(argv);
}

std::map<std::string, std::string> configOf(Watcher& watcher, const std::string& topic) {
  const std::optional<Message> config = watcher.waitFor(
      topic, [](const Message& m) { return !m.payload.empty(); }, kWait);
  if (!config) {
    ADD_FAILURE() << "no config on " << topic;
    return {};
  }
  EXPECT_TRUE(config->retained) << topic;
  const auto flat = flatJson(config->payload);
  if (!flat) {
    ADD_FAILURE() << "no JSON on " << topic << ": " << config->payload;
    return {};
  }
  return *flat;
}

std::set<std::string> keysOf(const std::map<std::string, std::string>& flat) {
  std::set<std::string> keys;
  for (const auto& [path, value] : flat) keys.insert(path.substr(0, path.find('.')));
  return keys;
}

// Per record layout, so every board of that layout is held to them.
struct SensorCase {
  RecordLayout layout;
  const char* object;
  const char* deviceClass;
  const char* unit;
};

const SensorCase kSensorCases[] = {
    {RecordLayout::FixedFieldsWithOutputs, "temperature", "temperature", "°C"},
    {RecordLayout::FixedFieldsWithOutputs, "humidity", "humidity", "%"},
    {RecordLayout::FixedFieldsWithOutputs, "pressure", "pressure", "hPa"},
    {RecordLayout::NumbersRunTogether, "temperature", "temperature", "°C"},
    {RecordLayout::NumbersRunTogether, "humidity", "humidity", "%"},
    {RecordLayout::NumbersRunTogether, "pressure", "pressure", "Pa"},
};

std::string quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The identity the user gives, wherever the node is reached from; under the discovery prefix
// the user's Home Assistant reads.
TEST(MqttBridge, DiscoveryMakesOneDeviceUnderTheNodesOwnIdentity) {
  Broker broker;
  Watcher watcher(broker.port());
  // Home Assistant's status, retained: it reaches each bridge the moment it subscribes, before
  // anything else has happened.
  watcher.publish("house/ha/status", "online", true);
  ASSERT_TRUE(watcher.waitForPayload("house/ha/status", "online", kWait));
  for (const Image& image : nodeImages()) {
    SCOPED_TRACE(image.name);
    Node node(image, {});
    const std::string id = std::string("kitchen-") + image.name;
    auto monitor = bridge(node, broker,
                          {"--ha-discovery", "--node-id", id, "--node-address", "98:D3:31:FB:12:34",
                           "--ha-prefix", "house/ha"});
    const std::string prefix = "orvane/" + id;
    ASSERT_TRUE(watcher.waitForPayload(prefix + "/availability", "online", kWait));
    // Only a client that subscribes later sees a message as retained.
    Watcher late(broker.port());
    const std::string base = "house/ha/";
    const std::string deviceId = "orvane_" + id;

    size_t sensors = 0;
    for (const SensorCase& c : kSensorCases) {
      if (c.layout != image.profile.recordLayout) continue;
      ++sensors;
      SCOPED_TRACE(c.object);
      auto config = configOf(late, base + "sensor/" + id + "/" + c.object + "/config");
      EXPECT_EQ(config["device_class"], quoted(c.deviceClass));
      EXPECT_EQ(config["unit_of_measurement"], quoted(c.unit));
      EXPECT_EQ(config["state_topic"], quoted(prefix + "/state"));
      EXPECT_EQ(config["availability.0.topic"], quoted(prefix + "/bridge"));
      EXPECT_EQ(config["availability.1.topic"], quoted(prefix + "/availability"));
      EXPECT_EQ(config["unique_id"], quoted(deviceId + "_" + c.object));
      EXPECT_EQ(config["device.name"], quoted("Orvane " + id));
      EXPECT_EQ(config["device.identifiers.0"], quoted(deviceId));
      EXPECT_EQ(config["device.connections.0.1"], quoted("98:d3:31:fb:12:34"));
      // The node reports no firmware version, so the device claims none.
      EXPECT_EQ(config.count("device.sw_version"), 0u);
    }
    EXPECT_EQ(sensors, 3u) << "expected sensors for the record layout";
    for (unsigned output = 1; output <= 3; ++output) {
      SCOPED_TRACE(output);
      auto config =
          configOf(late, base + "switch/" + id + "/output" + std::to_string(output) + "/config");
      const std::string topic = prefix + "/output/" + std::to_string(output);
      EXPECT_EQ(config["command_topic"], quoted(topic + "/set"));
      EXPECT_EQ(config["state_topic"], quoted(topic + "/state"));
      EXPECT_EQ(config["device.identifiers.0"], quoted(deviceId));
      // Only the fixed record reports the outputs; the other layout's switches are assumed.
      EXPECT_EQ(config["optimistic"], recordShowsOutputs(image) ? "false" : "true");
    }
    auto link = configOf(late, base + "binary_sensor/" + id + "/link/config");
    EXPECT_EQ(link["state_topic"], quoted(prefix + "/availability"));
    EXPECT_EQ(link["enabled_by_default"], "false");
    // Home Assistant coming up again, on its own prefix's status, gets every config again.
    const size_t mark = watcher.mark();
    watcher.publish("house/ha/status", "online");
    for (const char* entity :
         {"sensor/%s/temperature", "sensor/%s/last_reading", "switch/%s/output3"}) {
      std::string topic = base + entity + "/config";
      topic.replace(topic.find("%s"), 2, id);
      EXPECT_TRUE(watcher.waitFor(
          topic, [](const Message&) { return true; }, kWait, mark))
          << topic;
    }
    // Nothing under the fixed prefix, and no warning about the identity.
    EXPECT_TRUE(watcher.messages("homeassistant/sensor/" + id + "/temperature/config").empty());
    monitor->signal(SIGTERM);
    EXPECT_EQ(monitor->wait(10s), 0);
    for (const std::string& line : monitor->lines(Stream::Err)) {
      EXPECT_EQ(line.find("identity"), std::string::npos) << line;
    }
    node.stop();
  }
}

// Without an identity the node is named after its link, and the user is told once how to
// give it one.
TEST(MqttBridge, AnIdentityFromTheLinkIsWarnedAboutOnce) {
  Broker broker;
  Watcher watcher(broker.port());
  Node node(firstImage(), {});
  auto monitor = bridge(node, broker, {"--ha-discovery"});
  ASSERT_TRUE(watcher.waitForPayload(node.topicPrefix() + "/availability", "online", kWait));
  Watcher late(broker.port());
  auto config =
      configOf(late, "homeassistant/sensor/" + node.discoveryId() + "/temperature/config");
  EXPECT_EQ(config["device.name"], quoted("Orvane 127.0.0.1:" + std::to_string(node.port())));
  monitor->signal(SIGTERM);
  EXPECT_EQ(monitor->wait(10s), 0);
  size_t warnings = 0;
  for (const std::string& line : monitor->lines(Stream::Err)) {
    if (line.find("identity") != std::string::npos) {
      ++warnings;
      EXPECT_NE(line.find("--node-id"), std::string::npos) << line;
      EXPECT_NE(line.find("--node-address"), std::string::npos) << line;
    }
  }
  EXPECT_EQ(warnings, 1u);
}

// Retiring a node leaves nothing of it on the broker: Home Assistant forgets the device.
TEST(MqttBridge, RemovingANodeLeavesTheBrokerHoldingNothingOfIt) {
  Broker broker;
  Watcher watcher(broker.port());
  Node node(firstImage(), {});
  const std::vector<std::string> identity{"--node-id", "attic", "--ha-discovery"};
  {
    auto monitor = bridge(node, broker, identity);
    ASSERT_TRUE(watcher.waitForPayload("orvane/attic/output/3/state", "OFF", kWait));
    ASSERT_TRUE(watcher.waitFor(
        "homeassistant/switch/attic/output3/config", [](const Message&) { return true; }, kWait));
    monitor->signal(SIGTERM);
    EXPECT_EQ(monitor->wait(10s), 0);
  }
  node.stop();
  ChildProcess remove({ORVANE_MONITOR_PATH, node.address(), "--mqtt", broker.url(), "--node-id",
                       "attic", "--ha-remove"});
  EXPECT_EQ(remove.wait(20s), 0);

  Watcher late(broker.port());
  // Retained messages come with the subscription, ahead of anything published after it.
  late.publish("test/marker", "end");
  ASSERT_TRUE(late.waitForPayload("test/marker", "end", kWait));
  for (const Message& m : late.all()) {
    EXPECT_FALSE(m.topic.find("attic") != std::string::npos && m.retained)
        << m.topic << " still holds '" << m.payload << "'";
  }
}

// Per record layout, so every board of that layout is held to them.
struct StateCase {
  RecordLayout layout;
  std::vector<std::string> air;
  std::string temperature;
  std::string humidity;
  double pressure;  // 0: none
  double pressureTolerance;
  std::string sensor;
};

// One image started with one case's air, bridged to the broker: its state, its outputs and
// its going offline.
void checkState(const Broker& broker, Watcher& watcher, const Image& image, const StateCase& c) {
  SCOPED_TRACE(std::string(image.name) + " " + c.air[0] + " " + c.temperature);
  Node node(image, c.air);
  auto monitor = bridge(node, broker);
  const std::string prefix = node.topicPrefix();
  ASSERT_TRUE(watcher.waitForPayload(prefix + "/availability", "online", kWait));
  const auto state = watcher.waitFor(
      prefix + "/state", [](const Message&) { return true; }, kWait);
  ASSERT_TRUE(state);
  EXPECT_TRUE(state->retained || !watcher.messages(prefix + "/state").empty());
  const auto flat = flatJson(state->payload);
  ASSERT_TRUE(flat) << state->payload;
  auto values = *flat;
  EXPECT_EQ(values["temperature_c"], c.temperature) << state->payload;
  EXPECT_EQ(values["humidity_pct"], c.humidity) << state->payload;
  if (c.pressure == 0) {
    EXPECT_EQ(values["pressure_pa"], "null") << state->payload;
  } else {
    const std::string& text = values["pressure_pa"];
    EXPECT_NEAR(std::strtod(text.c_str(), nullptr), c.pressure, c.pressureTolerance) << text;
    // Whole hectopascals as pascals, or pascals with their one decimal.
    EXPECT_EQ(
        text.find('.') == std::string::npos,
        protocol::pressureUnitOf(image.profile.recordLayout) == protocol::PressureUnit::Hectopascal)
        << text;
  }
  EXPECT_EQ(values["sensor"], c.sensor) << state->payload;

  // The same keys as the line --json prints.
  const auto line = monitor->waitForLine(
      Stream::Out, [](const std::string& l) { return l.starts_with("{"); }, kWait);
  ASSERT_TRUE(line);
  const auto printed = flatJson(*line);
  ASSERT_TRUE(printed);
  EXPECT_EQ(keysOf(*flat), keysOf(*printed));

  if (recordShowsOutputs(image)) {
    for (unsigned output = 1; output <= 3; ++output) {
      EXPECT_TRUE(watcher.waitForPayload(prefix + "/output/" + std::to_string(output) + "/state",
                                         "OFF", kWait));
    }
  } else {
    // Nothing is known of the outputs until a switch was confirmed.
    for (const Message& m : watcher.messages(prefix + "/output/1/state")) {
      EXPECT_EQ(m.payload, "None");
    }
  }

  // The node going away takes the node offline; the bridge stays and keeps trying.
  node.stop();
  EXPECT_TRUE(watcher.waitForPayload(prefix + "/availability", "offline", kWait));
  monitor->signal(SIGTERM);
  EXPECT_EQ(monitor->wait(10s), 0);
}

TEST(MqttBridge, StateIsTheJsonReadingAndAvailabilityFollowsTheNode) {
  const StateCase cases[] = {
      {RecordLayout::FixedFieldsWithOutputs,
       {"--temperature", "22.34", "--humidity", "40.04", "--pressure", "99000"},
       "22.3",
       "40.0",
       99000,
       0,
       "true"},
      // Cut fields carry only the digits that survived.
      {RecordLayout::FixedFieldsWithOutputs,
       {"--temperature", "-12.34", "--humidity", "100"},
       "-12",
       "100",
       101300,
       0,
       "true"},
      // Pascals with one decimal, within the simulated sensor's own error.
      {RecordLayout::NumbersRunTogether,
       {"--temperature", "22.34", "--humidity", "40.04", "--pressure", "99000"},
       "22.3",
       "40.0",
       99000,
       1.6,
       "true"},
      // No sensor: no numbers at all.
      {RecordLayout::FixedFieldsWithOutputs, {"--no-sensor"}, "null", "null", 0, 0, "false"},
      {RecordLayout::NumbersRunTogether, {"--no-sensor"}, "null", "null", 0, 0, "false"},
  };
  Broker broker;
  Watcher watcher(broker.port());
  for (const Image& image : nodeImages()) {
    size_t ran = 0;
    for (const StateCase& c : cases) {
      if (c.layout != image.profile.recordLayout) continue;
      ++ran;
      checkState(broker, watcher, image, c);
    }
    EXPECT_GT(ran, 0u) << image.name << ": no expected states for its record layout";
  }
}

TEST(MqttBridge, SwitchCommandsReachThePinsAndTheirStateIsPublishedOnceConfirmed) {
  Broker broker;
  Watcher watcher(broker.port());
  for (const Image& image : nodeImages()) {
    SCOPED_TRACE(image.name);
    Node node(image, {});
    // A long interval: a command must not wait for the next poll.
    std::vector<std::string> argv{ORVANE_MONITOR_PATH, node.address(), "--interval", "30", "--mqtt",
                                  broker.url()};
    ChildProcess monitor(argv);
    const std::string prefix = node.topicPrefix();
    ASSERT_TRUE(watcher.waitForPayload(prefix + "/availability", "online", kWait));
    ASSERT_TRUE(monitor.waitForLineContaining(Stream::Err, "connected to the MQTT broker", kWait));
    if (recordShowsOutputs(image)) {
      // The first record's states, before any command.
      for (unsigned output = 1; output <= 3; ++output) {
        ASSERT_TRUE(watcher.waitForPayload(prefix + "/output/" + std::to_string(output) + "/state",
                                           "OFF", kWait));
      }
    }

    struct Step {
      unsigned output;
      const char* payload;
      const char* level;
    };
    for (const Step& step : {Step{2, "ON", "HIGH"}, Step{3, "ON", "HIGH"}, Step{2, "OFF", "LOW"}}) {
      SCOPED_TRACE(std::to_string(step.output) + " " + step.payload);
      const std::string state = prefix + "/output/" + std::to_string(step.output) + "/state";
      const size_t before = watcher.mark();
      const auto sent = std::chrono::steady_clock::now();
      watcher.publish(prefix + "/output/" + std::to_string(step.output) + "/set", step.payload);
      EXPECT_TRUE(node.waitForTrace(node.pinLine(step.output, step.level)));
      const auto confirmed = watcher.waitFor(
          state, [&](const Message& m) { return m.payload == step.payload; }, kWait);
      ASSERT_TRUE(confirmed);
      EXPECT_LT(std::chrono::steady_clock::now() - sent, 5s);
      // Never a state that was not confirmed on the way.
      for (const Message& m : watcher.since(before, state)) EXPECT_EQ(m.payload, step.payload);
    }

    // Malformed payloads: one line each, and the pins stay as they are.
    const std::vector<std::string> changes = node.pinChanges();
    for (const char* bad : {"on", "TOGGLE", "", "ON "}) {
      watcher.publish(prefix + "/output/1/set", bad);
      EXPECT_TRUE(monitor.waitForLine(
          Stream::Err,
          [&](const std::string& l) {
            return l.find("ignored MQTT command \"" + std::string(bad) + "\"") != std::string::npos;
          },
          kWait));
    }
    watcher.publish(prefix + "/output/1/set", "OFF");  // a good one behind them goes through
    EXPECT_TRUE(watcher.waitForPayload(prefix + "/output/1/state", "OFF", kWait));
    const std::vector<std::string> after = node.pinChanges();
    const std::vector<std::string> expectedAfter(
        after.begin(), after.begin() + std::min(after.size(), changes.size()));
    EXPECT_EQ(expectedAfter, changes);
    // OFF on a low pin may show as another LOW line, never as a HIGH one.
    for (size_t i = changes.size(); i < after.size(); ++i)
      EXPECT_EQ(after[i], node.pinLine(1, "LOW"));
    size_t ignoredLines = 0;
    for (const std::string& line : monitor.lines(Stream::Err)) {
      ignoredLines += line.find("ignored MQTT command") != std::string::npos;
    }
    EXPECT_EQ(ignoredLines, 4u);

    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(10s), 0);
    node.stop();
  }
}

TEST(MqttBridge, ARetainedCommandIsNeverCarriedOutWhenItIsOld) {
  Broker broker;
  Watcher watcher(broker.port());
  Node node(firstImage(), {});
  const std::string prefix = node.topicPrefix();
  const std::string set = prefix + "/output/1/set";
  auto monitor = bridge(node, broker);
  ASSERT_TRUE(watcher.waitForPayload(prefix + "/availability", "online", kWait));
  // Published while the bridge listens, the broker passes it on as new: it is carried out.
  watcher.publish(set, "ON", true);
  ASSERT_TRUE(watcher.waitForPayload(prefix + "/output/1/state", "ON", kWait));
  const size_t switchedOn = watcher.mark();
  watcher.publish(set, "OFF");
  ASSERT_TRUE(watcher.waitForPayload(prefix + "/output/1/state", "OFF", kWait, switchedOn));
  monitor->signal(SIGTERM);
  ASSERT_EQ(monitor->wait(10s), 0);

  // A new subscription (a new run, as after any reconnect) gets the stale "ON" kept by the
  // broker, marked as retained.
  monitor = bridge(node, broker);
  ASSERT_TRUE(monitor->waitForLine(
      Stream::Err,
      [&](const std::string& l) {
        return l.find("ignored MQTT command \"ON\" on " + set) != std::string::npos &&
               l.find("retained") != std::string::npos;
      },
      kWait));
  // Two readings asked for after it: had it been taken, the output would show on by now.
  const size_t printed = monitor->lines(Stream::Out).size();
  ASSERT_TRUE(monitor->waitForLine(
      Stream::Out,
      [&](const std::string&) { return monitor->lines(Stream::Out).size() >= printed + 2; },
      kWait));
  const std::string last = monitor->lines(Stream::Out).back();
  EXPECT_NE(last.find("\"outputs\":[0,0,0]"), std::string::npos) << last;
  size_t highs = 0;
  for (const std::string& change : node.pinChanges()) highs += change == node.pinLine(1, "HIGH");
  EXPECT_EQ(highs, 1u);
  monitor->signal(SIGTERM);
  EXPECT_EQ(monitor->wait(10s), 0);
}

TEST(MqttBridge, CommandsNeitherCountAsReadingsNorFlipAnOutputFasterThanTheSpacing) {
  Broker broker;
  Watcher watcher(broker.port());
  Node node(firstImage(), {});
  const std::string prefix = node.topicPrefix();
  const std::string state = prefix + "/output/1/state";
  const auto started = std::chrono::steady_clock::now();
  ChildProcess monitor({ORVANE_MONITOR_PATH, node.address(), "--count", "2", "--interval", "4",
                        "--json", "--mqtt", broker.url()});
  ASSERT_TRUE(watcher.waitForPayload(state, "OFF", kWait));
  const size_t before = node.pinChanges().size();
  const size_t mark = watcher.mark();
  const auto flood = std::chrono::steady_clock::now();
  constexpr int kCommands = 20;
  for (int i = 0; i < kCommands; ++i) {
    watcher.publish(prefix + "/output/1/set", i % 2 ? "ON" : "OFF");
  }
  // The last command wins: output 1 ends on.
  ASSERT_TRUE(watcher.waitForPayload(state, "ON", kWait, mark));
  EXPECT_EQ(monitor.wait(kWait), 0);
  const auto ended = std::chrono::steady_clock::now();
  EXPECT_EQ(watcher.messages(state).back().payload, "ON");

  // At most one switch per spacing, the first at once.
  const auto changes = node.pinChanges();
  size_t output1 = 0;
  for (size_t i = before; i < changes.size(); ++i) {
    output1 += changes[i].starts_with(node.pinLine(1, ""));
  }
  const auto spacings = static_cast<size_t>((ended - flood) / kCommandSpacing);
  EXPECT_LE(output1, spacings + 1) << output1 << " switches";
  EXPECT_LT(output1, static_cast<size_t>(kCommands));
  // Exactly the two readings asked for, the second a whole interval after the first: the
  // readings that confirmed the switches were not among them.
  size_t readings = 0;
  for (const std::string& line : monitor.lines(Stream::Out)) readings += line.starts_with("{");
  EXPECT_EQ(readings, 2u);
  EXPECT_GE(ended - started, 4s);
}

// A pipe that the test holds open for reading but never reads, as a reader that hangs.
class UnreadFifo {
 public:
  UnreadFifo() {
    char pattern[] = "/tmp/orvane-unread-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
    directory_ = pattern;
    path_ = directory_ + "/fifo";
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo");
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  ~UnreadFifo() {
    ::close(fd_);
    std::filesystem::remove_all(directory_);
  }
  const std::string& path() const { return path_; }
  int queued() const {
    int n = 0;
    ::ioctl(fd_, FIONREAD, &n);
    return n;
  }
  // Whether the writer has filled it: each page of the pipe holds whole lines, so a little of
  // every page is left over.
  bool full() const {
    int queued = 0;
    return ::ioctl(fd_, FIONREAD, &queued) == 0 && queued >= ::fcntl(fd_, F_GETPIPE_SZ) * 7 / 8;
  }
  // Fills it to the last byte, as a reader that stopped long ago leaves it.
  void fill() const {
    const std::string line(256, '#');
    while (::write(fd_, line.data(), line.size()) > 0) {
    }
    const char byte = '#';
    while (::write(fd_, &byte, 1) > 0) {
    }
  }

 private:
  std::string directory_;
  std::string path_;
  int fd_ = -1;
};

TEST(MqttBridge, AStreamNobodyReadsHoldsUpNeitherPollingNorTheBrokerNorTheStop) {
  const struct {
    const char* stream;
    const char* redirect;
    int badCommands;  // each one more line for standard error, which is full already
  } cases[] = {
      {"standard error", "2>", 2000},
      {"standard output", ">", 0},
  };
  // The flood outruns the bridge on a busy machine, and a broker drops what it can no longer
  // queue for a client (1000 messages by default): the command behind the flood, or its state
  // on its way to the watcher, would be lost or not depending on how fast each side ran. With
  // no bound every command reaches the bridge, so what decides is only whether the bridge gets
  // through them.
  Broker broker({"max_queued_messages 0"});
  Watcher watcher(broker.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stream);
    Node node(firstImage(), {});
    const std::string prefix = node.topicPrefix();
    UnreadFifo unread;
    // Filled before the start, as a reader that stopped long ago leaves it: every line finds
    // it full, however few lines a run writes (repeated ones are rate-limited, and readings
    // come at most a hundred a second).
    unread.fill();
    ChildProcess monitor({"/bin/bash", "-c",
                          "exec \"$0\" \"${@:2}\" " + std::string(c.redirect) + "\"$1\"",
                          ORVANE_MONITOR_PATH, unread.path(), node.address(), "--interval", "0.01",
                          "--json", "--mqtt", broker.url()});
    ASSERT_TRUE(watcher.waitForPayload(prefix + "/availability", "online", kWait));
    for (int i = 0; i < c.badCommands; ++i) {
      watcher.publish(prefix + "/output/1/set", "bad " + std::to_string(i));
    }
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!unread.full() && std::chrono::steady_clock::now() < deadline) {
      monitor.waitForLine(
          Stream::Out, [](const std::string&) { return false; }, 50ms);
    }
    ASSERT_TRUE(unread.full()) << unread.queued();

    // Readings go on, and so does the bridge: new states, and a command carried out.
    const size_t mark = watcher.mark();
    const auto statesBy = std::chrono::steady_clock::now() + kWait;
    while (watcher.since(mark, prefix + "/state").size() < 3 &&
           std::chrono::steady_clock::now() < statesBy) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(watcher.since(mark, prefix + "/state").size(), 3u);
    watcher.publish(prefix + "/output/2/set", "ON");
    EXPECT_TRUE(watcher.waitForPayload(prefix + "/output/2/state", "ON", kWait, mark));

    const auto stopping = std::chrono::steady_clock::now();
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(kWait), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
    node.stop();
  }
}

// A layout given is known before the node ever answers: Home Assistant has the device at once,
// shown unavailable until the node is reached.
TEST(MqttBridge, AGivenLayoutIsDiscoveredBeforeTheNodeAnswers) {
  Broker broker;
  Watcher watcher(broker.port());
  auto silent = FakeNode::onTcp({.readings = "23.5,45.2,1013", .ignoreFirst = 1 << 30});
  ChildProcess monitor({ORVANE_MONITOR_PATH, "tcp://127.0.0.1:" + std::to_string(silent->port()),
                        "--mqtt", broker.url(), "--ha-discovery", "--node-id", "quiet", "--layout",
                        "Orvane"});
  // The availability goes last: what it vouches for is retained by then.
  ASSERT_TRUE(watcher.waitForPayload("orvane/quiet/availability", "offline", kWait));
  Watcher late(broker.port());
  auto config = configOf(late, "homeassistant/sensor/quiet/temperature/config");
  EXPECT_EQ(config["state_topic"], quoted("orvane/quiet/state"));
  EXPECT_TRUE(watcher.messages("orvane/quiet/state").empty());
  monitor.signal(SIGTERM);
  EXPECT_EQ(monitor.wait(kWait), 0);
}

// Anyone who can publish can send junk without end: a few lines tell of it, so the journal's
// rate limit is left for real errors, and a good command behind the junk is carried out.
TEST(MqttBridge, JunkCommandsAreToldAFewTimesNotOnceEach) {
  Broker broker;
  Watcher watcher(broker.port());
  Node node(firstImage(), {});
  auto monitor = bridge(node, broker);
  const std::string prefix = node.topicPrefix();
  ASSERT_TRUE(watcher.waitForPayload(prefix + "/availability", "online", kWait));
  for (int i = 0; i < 500; ++i)
    watcher.publish(prefix + "/output/1/set", "junk " + std::to_string(i));
  watcher.publish(prefix + "/output/1/set", "ON");
  ASSERT_TRUE(watcher.waitForPayload(prefix + "/output/1/state", "ON", kWait));
  EXPECT_TRUE(monitor->waitForLineContaining(Stream::Err, "ignored MQTT command", kWait));
  // Whatever else was said before the switch is read too.
  monitor->waitForLine(
      Stream::Err, [](const std::string&) { return false; }, 500ms);
  size_t ignored = 0;
  for (const std::string& line : monitor->lines(Stream::Err)) {
    ignored += line.find("ignored MQTT command") != std::string::npos;
  }
  EXPECT_LE(ignored, RepeatLimiter::kDefaultBurst);
  monitor->signal(SIGTERM);
  EXPECT_EQ(monitor->wait(kWait), 0);
}

// The most memory the process has held so far, in KiB.
long peakKib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

TEST(MqttBridge, AHugeCommandNeverReachesTheBridgeAndHoldsUpNothing) {
  Broker broker;
  Watcher watcher(broker.port());
  Node node(firstImage(), {});
  const std::string prefix = node.topicPrefix();
  auto monitor = bridge(node, broker);
  ASSERT_TRUE(watcher.waitForPayload(prefix + "/availability", "online", kWait));
  const long before = peakKib(monitor->pid());
  ASSERT_GT(before, 0);
  constexpr size_t kHuge = 16 * 1024 * 1024;
  watcher.publish(prefix + "/output/1/set", std::string(kHuge, 'x'));
  watcher.publish(prefix + "/output/2/set", "ON");
  EXPECT_TRUE(watcher.waitForPayload(prefix + "/output/2/state", "ON", kWait));
  // Taken in whole, it would have cost its size at least once, and been reported as ignored.
  EXPECT_LT(peakKib(monitor->pid()) - before, static_cast<long>(kHuge / 1024 / 4));
  for (const std::string& line : monitor->lines(Stream::Err)) {
    EXPECT_EQ(line.find("ignored MQTT command"), std::string::npos) << line;
  }
  monitor->signal(SIGTERM);
  EXPECT_EQ(monitor->wait(10s), 0);
}

TEST(MqttBridge, BrokerRestartIsSurvivedAndEverythingRetainedIsPublishedAgain) {
  Broker broker;
  Node node(firstImage(), {});
  auto monitor = bridge(node, broker, {"--ha-discovery"});
  const std::string prefix = node.topicPrefix();
  const std::string config = "homeassistant/sensor/" + node.discoveryId() + "/temperature/config";
  {
    Watcher watcher(broker.port());
    ASSERT_TRUE(watcher.waitForPayload(prefix + "/availability", "online", kWait));
    ASSERT_TRUE(watcher.waitFor(
        config, [](const Message&) { return true; }, kWait));
    watcher.publish(prefix + "/output/3/set", "ON");
    ASSERT_TRUE(watcher.waitForPayload(prefix + "/output/3/state", "ON", kWait));
  }

  broker.stop();
  ASSERT_TRUE(monitor->waitForLineContaining(Stream::Err, "lost the MQTT broker", kWait));
  // Polling goes on at its interval while the broker is away.
  const size_t readings = monitor->lines(Stream::Out).size();
  monitor->waitForLine(
      Stream::Out, [](const std::string&) { return false; }, 2s);
  EXPECT_GE(monitor->lines(Stream::Out).size(), readings + 3);

  // The broker keeps nothing across the restart: what the new watcher sees was sent again.
  broker.start();
  ASSERT_TRUE(monitor->waitForLine(
      Stream::Err,
      [](const std::string& l) {
        return l.find("connected to the MQTT broker") != std::string::npos;
      },
      kWait));
  Watcher watcher(broker.port());
  EXPECT_TRUE(watcher.waitForPayload(prefix + "/availability", "online", kWait));
  // "online" goes out last, so by now the rest is retained: a client that comes later has it.
  Watcher late(broker.port());
  EXPECT_TRUE(late.waitFor(
      config, [](const Message& m) { return m.retained; }, kWait));
  EXPECT_TRUE(late.waitFor(
      prefix + "/output/3/state", [](const Message& m) { return m.retained; }, kWait));
  EXPECT_TRUE(watcher.waitFor(
      prefix + "/state", [](const Message&) { return true; }, kWait));
  EXPECT_TRUE(watcher.waitForPayload(prefix + "/output/3/state", "ON", kWait));
  // And commands work on the new connection.
  watcher.publish(prefix + "/output/3/set", "OFF");
  EXPECT_TRUE(node.waitForTrace(node.pinLine(3, "LOW")));
  EXPECT_TRUE(watcher.waitForPayload(prefix + "/output/3/state", "OFF", kWait));

  monitor->signal(SIGTERM);
  EXPECT_EQ(monitor->wait(10s), 0);
}

TEST(MqttBridge, NodeRestartGoesOfflineAndBackAndACommandMeanwhileIsNotLost) {
  Broker broker;
  Watcher watcher(broker.port());
  auto node = std::make_unique<Node>(firstImage(), std::vector<std::string>{});
  const uint16_t port = node->port();
  auto monitor = bridge(*node, broker);
  const std::string prefix = node->topicPrefix();
  ASSERT_TRUE(watcher.waitForPayload(prefix + "/availability", "online", kWait));

  node->stop();
  ASSERT_TRUE(watcher.waitForPayload(prefix + "/availability", "offline", kWait));
  const size_t away = watcher.mark();
  watcher.publish(prefix + "/output/1/set", "ON");
  // Not confirmed while the node is away: what it was is no longer known.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(watcher.since(away, prefix + "/output/1/state").empty() ||
              watcher.since(away, prefix + "/output/1/state").back().payload == "None");

  node = std::make_unique<Node>(firstImage(), std::vector<std::string>{}, port);
  EXPECT_TRUE(node->waitForTrace(node->pinLine(1, "HIGH")));
  EXPECT_TRUE(watcher.waitForPayload(prefix + "/availability", "online", kWait, away));
  EXPECT_TRUE(watcher.waitForPayload(prefix + "/output/1/state", "ON", kWait, away));
  monitor->signal(SIGTERM);
  EXPECT_EQ(monitor->wait(10s), 0);
}

// A node that restarts has its outputs off, whatever the retained states said: they become
// unknown, and come back on only where the user asked for that (--restore-outputs).
TEST(MqttBridge, AfterANodeRestartTheOutputsAreUnknownUnlessRestoringWasAskedFor) {
  // A record that shows the outputs would tell their states after the restart; on a layout
  // that does not, only the bridge can say they are unknown.
  const Image& image = firstImageWith(RecordLayout::NumbersRunTogether);
  Broker broker;
  Watcher watcher(broker.port());
  for (const bool restore : {false, true}) {
    SCOPED_TRACE(restore ? "--restore-outputs" : "default");
    auto node = std::make_unique<Node>(image, std::vector<std::string>{});
    const uint16_t port = node->port();
    std::vector<std::string> extra{"--node-id", restore ? "restoring" : "plain"};
    if (restore) extra.push_back("--restore-outputs");
    auto monitor = bridge(*node, broker, extra);
    const std::string prefix = std::string("orvane/") + (restore ? "restoring" : "plain");
    ASSERT_TRUE(watcher.waitForPayload(prefix + "/availability", "online", kWait));
    watcher.publish(prefix + "/output/1/set", "ON");
    ASSERT_TRUE(node->waitForTrace(node->pinLine(1, "HIGH")));
    ASSERT_TRUE(watcher.waitForPayload(prefix + "/output/1/state", "ON", kWait));

    node->stop();
    ASSERT_TRUE(watcher.waitForPayload(prefix + "/availability", "offline", kWait));
    const size_t away = watcher.mark();
    node = std::make_unique<Node>(image, std::vector<std::string>{}, port);
    ASSERT_TRUE(watcher.waitForPayload(prefix + "/availability", "online", kWait, away));
    if (restore) {
      EXPECT_TRUE(node->waitForTrace(node->pinLine(1, "HIGH")));
      Watcher late(broker.port());
      EXPECT_TRUE(late.waitFor(
          prefix + "/output/1/state",
          [](const Message& m) { return m.retained && m.payload == "ON"; }, kWait));
    } else {
      // A reading later, the output is still as the restart left it, and shown as unknown.
      const size_t back = watcher.mark();
      ASSERT_TRUE(watcher.waitFor(
          prefix + "/state", [](const Message&) { return true; }, kWait, back));
      for (const std::string& change : node->pinChanges()) {
        EXPECT_EQ(change.find("HIGH"), std::string::npos) << change;
      }
      Watcher late(broker.port());
      EXPECT_TRUE(late.waitFor(
          prefix + "/output/1/state",
          [](const Message& m) { return m.retained && m.payload == "None"; }, kWait));
    }
    monitor->signal(SIGTERM);
    EXPECT_EQ(monitor->wait(10s), 0);
  }
}

TEST(MqttBridge, TheBridgeGoingAwayLeavesOfflineCleanlyOrAsItsLastWill) {
  Broker broker;
  Watcher watcher(broker.port());
  Node node(firstImage(), {});
  // The bridge's own topic: Home Assistant takes the node as available only while both it and
  // the node's say so.
  const std::string availability = node.topicPrefix() + "/bridge";
  for (const int signal : {SIGTERM, SIGKILL}) {
    SCOPED_TRACE(signal);
    auto monitor = bridge(node, broker);
    const size_t before = watcher.mark();
    ASSERT_TRUE(watcher.waitForPayload(availability, "online", kWait, before));
    monitor->signal(signal);
    monitor->wait(10s);
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    std::vector<Message> seen;
    while (std::chrono::steady_clock::now() < deadline) {
      seen = watcher.since(before, availability);
      if (!seen.empty() && seen.back().payload == "offline") break;
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().payload, "offline");
  }
  // A new watcher finds it retained.
  Watcher late(broker.port());
  EXPECT_TRUE(late.waitFor(
      availability, [](const Message& m) { return m.retained && m.payload == "offline"; }, kWait));
}

// The nodes of one process share its one connection, whose will is the process's availability:
// every node's entities list it beside the node's own, so when the process dies they all go
// unavailable at once, by the one will.
TEST(MqttBridge, TheNodesOfOneProcessShareOneConnectionAndGoOfflineAsOneWhenItDies) {
  Broker broker;
  Watcher watcher(broker.port());
  Node first(firstImage(), {});
  Node second(nodeImages().back(), {});
  const std::string processTopic = "house/orvane-bridge";
  const std::string config = broker.directory() + "/monitor.yaml";
  std::ofstream(config) << "mqtt:\n  url: " << broker.url() << "\n  bridge_topic: " << processTopic
                        << "\nhome_assistant:\n  discovery: true\nnodes:\n"
                        << "  - {id: one, link: '" << first.address() << "', interval: 0.2}\n"
                        << "  - {id: two, link: '" << second.address() << "', interval: 0.2}\n";
  ChildProcess monitor({ORVANE_MONITOR_PATH, "--config", config});
  for (const std::string id : {"one", "two"}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(watcher.waitForPayload("orvane/" + id + "/availability", "online", kWait));
    // Only a client that subscribes later sees a message as retained.
    Watcher late(broker.port());
    for (const char* entity : {"sensor/%s/temperature", "switch/%s/output1"}) {
      std::string topic = std::string("homeassistant/") + entity + "/config";
      topic.replace(topic.find("%s"), 2, id);
      auto entityConfig = configOf(late, topic);
      EXPECT_EQ(entityConfig["availability.0.topic"], quoted(processTopic)) << topic;
      EXPECT_EQ(entityConfig["availability.1.topic"], quoted("orvane/" + id + "/availability"))
          << topic;
    }
    // No node has a bridge topic of its own any more.
    EXPECT_TRUE(watcher.messages("orvane/" + id + "/bridge").empty());
  }
  ASSERT_TRUE(watcher.waitForPayload(processTopic, "online", kWait));
  // Each connection the client makes says so once: one line for the whole process.
  ASSERT_TRUE(monitor.waitForLineContaining(Stream::Err, "connected to the MQTT broker", kWait));
  monitor.waitForLine(
      Stream::Err, [](const std::string&) { return false; }, 300ms);
  size_t connections = 0;
  for (const std::string& line : monitor.lines(Stream::Err)) {
    if (line.find("connected to the MQTT broker") != std::string::npos) ++connections;
  }
  EXPECT_EQ(connections, 1u);

  const size_t beforeDeath = watcher.mark();
  monitor.signal(SIGKILL);
  monitor.wait(10s);
  ASSERT_TRUE(watcher.waitForPayload(processTopic, "offline", kWait, beforeDeath));
  EXPECT_EQ(watcher.since(beforeDeath, processTopic).size(), 1u);
  Watcher late(broker.port());
  EXPECT_TRUE(late.waitFor(
      processTopic, [](const Message& m) { return m.retained && m.payload == "offline"; }, kWait));
}

}  // namespace
}  // namespace orvane::monitor::testing_support

namespace orvane::monitor::testing_support {
namespace {

bool run(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

TEST(MqttBridge, LogsInWithAPasswordFromAFileTheEnvironmentOrTheUrl) {
  char pattern[] = "/tmp/orvane-mqtt-login-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const std::string dir = pattern;
  const std::string passwd = dir + "/passwd";
  ASSERT_TRUE(run("mosquitto_passwd -b -c " + passwd + " ha 'p@ss:word'"));
  ::chmod(passwd.c_str(), 0600);
  Broker broker({"password_file " + passwd, "allow_anonymous false"});
  std::ofstream(dir + "/right") << "p@ss:word\n";
  std::ofstream(dir + "/wrong") << "guess\n";
  const std::string host = "127.0.0.1:" + std::to_string(broker.port());

  struct Case {
    const char* what;
    std::string url;
    std::vector<std::string> extra;
    const char* environment;
    bool accepted;
  };
  const Case cases[] = {
      {"file", "mqtt://ha@" + host, {"--mqtt-password-file", dir + "/right"}, nullptr, true},
      {"environment", "mqtt://ha@" + host, {}, "p@ss:word", true},
      {"URL", "mqtt://ha:p%40ss%3Aword@" + host, {}, nullptr, true},
      {"wrong file", "mqtt://ha@" + host, {"--mqtt-password-file", dir + "/wrong"}, nullptr, false},
      {"none", "mqtt://ha@" + host, {}, nullptr, false},
  };
  Node node(firstImage(), {});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.environment) ::setenv("ORVANE_MQTT_PASSWORD", c.environment, 1);
    std::vector<std::string> argv{
        ORVANE_MONITOR_PATH, node.address(), "--interval", "0.2", "--json", "--mqtt", c.url};
    argv.insert(argv.end(), c.extra.begin(), c.extra.end());
    ChildProcess monitor(argv);
    ::unsetenv("ORVANE_MQTT_PASSWORD");
    const auto outcome = monitor.waitForLine(
        Stream::Err,
        [](const std::string& l) {
          return l.find("connected to the MQTT broker") != std::string::npos ||
                 l.find("refused the connection") != std::string::npos;
        },
        kWait);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->find("connected") != std::string::npos, c.accepted) << *outcome;
    EXPECT_EQ(outcome->find("p@ss"), std::string::npos);
    // Refused or not, the readings go on.
    EXPECT_TRUE(monitor.waitForLine(
        Stream::Out, [](const std::string& l) { return l.starts_with("{"); }, kWait));
    const std::string cmdline = readFile("/proc/" + std::to_string(monitor.pid()) + "/cmdline");
    EXPECT_EQ(cmdline.find("p%40ss"), std::string::npos) << "the password is still in ps";
    bool warned = false;
    for (const std::string& line : monitor.lines(Stream::Err)) {
      warned = warned || line.find("password in the --mqtt URL") != std::string::npos;
    }
    EXPECT_EQ(warned, c.url.find("%40") != std::string::npos);
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(10s), 0);
  }
  node.stop();
  std::filesystem::remove_all(dir);
}

TEST(MqttBridge, TlsWithTheGivenCaAndNoneWithAnother) {
  char pattern[] = "/tmp/orvane-mqtt-tls-XXXXXX";
  ASSERT_TRUE(::mkdtemp(pattern));
  const std::string dir = pattern;
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  for (const char* ca : {"ca", "other"}) {
    ASSERT_TRUE(run("openssl req -x509" + ec + " -keyout " + dir + "/" + ca + ".key -out " + dir +
                    "/" + ca + ".pem -days 2 -subj /CN=orvane-test-" + ca));
  }
  std::ofstream(dir + "/san") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
  ASSERT_TRUE(run("openssl req" + ec + " -keyout " + dir + "/server.key -out " + dir +
                  "/server.csr -subj /CN=localhost"));
  ASSERT_TRUE(run("openssl x509 -req -in " + dir + "/server.csr -CA " + dir + "/ca.pem -CAkey " +
                  dir + "/ca.key -CAcreateserial -out " + dir + "/server.pem -days 2 -extfile " +
                  dir + "/san"));
  const uint16_t tlsPort = freeLoopbackPort();
  // A plain listener for the watcher, and the TLS one for the bridge.
  Broker broker({"listener " + std::to_string(tlsPort) + " 127.0.0.1", "cafile " + dir + "/ca.pem",
                 "certfile " + dir + "/server.pem", "keyfile " + dir + "/server.key"});
  Watcher watcher(broker.port());
  Node node(firstImage(), {});
  const std::string url = "mqtts://localhost:" + std::to_string(tlsPort);
  {
    ChildProcess monitor({ORVANE_MONITOR_PATH, node.address(), "--interval", "0.2", "--mqtt", url,
                          "--mqtt-ca", dir + "/ca.pem"});
    EXPECT_TRUE(
        monitor.waitForLineContaining(Stream::Err, "connected to the MQTT broker " + url, kWait));
    EXPECT_TRUE(watcher.waitForPayload(node.topicPrefix() + "/availability", "online", kWait));
    const size_t stopping = watcher.mark();
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(10s), 0);
    // Its going offline reaches the watcher after it has ended; it must not count against
    // the next monitor below.
    EXPECT_TRUE(
        watcher.waitForPayload(node.topicPrefix() + "/availability", "offline", kWait, stopping));
  }
  {
    // A broker whose certificate the given CA did not sign is never talked to.
    const size_t mark = watcher.mark();
    ChildProcess monitor({ORVANE_MONITOR_PATH, node.address(), "--interval", "0.2", "--mqtt", url,
                          "--mqtt-ca", dir + "/other.pem"});
    // The line names OpenSSL's reason, not only "A TLS error occurred".
    const auto refused =
        monitor.waitForLineContaining(Stream::Err, "the MQTT broker " + url, kWait);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("certificate verify failed"), std::string::npos) << *refused;
    monitor.waitForLine(
        Stream::Err, [](const std::string&) { return false; }, 1s);
    for (const std::string& line : monitor.lines(Stream::Err)) {
      EXPECT_EQ(line.find("connected to"), std::string::npos) << line;
    }
    EXPECT_TRUE(watcher.since(mark, node.topicPrefix() + "/availability").empty());
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(10s), 0);
  }
  {
    ChildProcess monitor(
        {ORVANE_MONITOR_PATH, node.address(), "--mqtt", url, "--mqtt-ca", dir + "/missing.pem"});
    EXPECT_EQ(monitor.wait(10s), 2);
    ASSERT_FALSE(monitor.lines(Stream::Err).empty());
    EXPECT_NE(monitor.lines(Stream::Err).back().find("missing.pem"), std::string::npos);
  }
  node.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace orvane::monitor::testing_support

namespace orvane::monitor::testing_support {
namespace {

TEST(MqttBridge, NoBrokerOrAHungOneNeverHoldsUpPollingOrTheStop) {
  // Something that takes connections into its backlog and never says a word, as a hung broker
  // does.
  const test_support::TcpListener hung(0, 8);
  ASSERT_TRUE(hung.listening());
  const test_support::RefusingPort refusing;
  const uint16_t nobody = refusing.port();
  for (const uint16_t port : {nobody, hung.port()}) {
    SCOPED_TRACE(port == nobody ? "nothing listening" : "a broker that never answers");
    Node node(firstImage(), {});
    std::vector<std::string> argv{ORVANE_MONITOR_PATH,
                                  node.address(),
                                  "--interval",
                                  "0.1",
                                  "--json",
                                  "--mqtt",
                                  "mqtt://127.0.0.1:" + std::to_string(port)};
    ChildProcess monitor(argv);
    ASSERT_TRUE(monitor.waitForLine(
        Stream::Out, [](const std::string& l) { return l.starts_with("{"); }, kWait));
    const size_t first = monitor.lines(Stream::Out).size();
    monitor.waitForLine(
        Stream::Out, [](const std::string&) { return false; }, 3s);
    // Ten polls a second: thirty if all goes well. A loaded machine may lose some; a poll loop
    // that waited on the broker would have none.
    EXPECT_GE(monitor.lines(Stream::Out).size(), first + 5);
    const auto stopping = std::chrono::steady_clock::now();
    monitor.signal(SIGTERM);
    EXPECT_EQ(monitor.wait(10s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s);
    if (port == nobody) {
      EXPECT_TRUE(monitor.waitForLineContaining(Stream::Err, "cannot reach the MQTT broker", 0s));
    }
    node.stop();
  }
}

}  // namespace
}  // namespace orvane::monitor::testing_support

namespace orvane::monitor::testing_support {
namespace {

TEST(MqttBridge, ABridgeThatCannotWorkIsAUsageErrorBeforeTheNodeIsTried) {
  const struct {
    std::vector<std::string> args;
    const char* environment;
    const char* says;
  } cases[] = {
      {{"--mqtt", "mqtt://ha@127.0.0.1", "--mqtt-password-file", "/nonexistent/pw"},
       nullptr,
       "/nonexistent/pw: No such file or directory"},
      {{"--mqtt", "mqtt://ha@127.0.0.1", "--mqtt-password-file", "/tmp"},
       nullptr,
       "not a regular file"},
      {{"--mqtt", "mqtt://ha:pw@127.0.0.1"}, "pw", "given twice"},
      {{"--mqtt", "mqtt://127.0.0.1"}, "pw", "names no user"},
      {{"--mqtt", "mqtts://127.0.0.1", "--mqtt-ca", "/nonexistent/ca.pem"},
       nullptr,
       "/nonexistent/ca.pem"},
      // Accepted before, then only "A TLS error occurred" on every attempt.
      {{"--mqtt", "mqtts://127.0.0.1", "--mqtt-ca", "/dev/zero"}, nullptr, "not a regular file"},
      {{"--mqtt", "mqtts://127.0.0.1", "--mqtt-ca", "/tmp"}, nullptr, "not a regular file"},
      {{"--mqtt", "mqtt://127.0.0.1", "--mqtt-prefix", "$SYS/orvane"},
       nullptr,
       "not starting with '$'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    if (c.environment) ::setenv("ORVANE_MQTT_PASSWORD", c.environment, 1);
    // Nothing listens on port 1: the run must not get as far as trying.
    std::vector<std::string> argv{ORVANE_MONITOR_PATH, "tcp://127.0.0.1:1"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess monitor(argv);
    ::unsetenv("ORVANE_MQTT_PASSWORD");
    EXPECT_EQ(monitor.wait(10s), 2);
    ASSERT_EQ(monitor.lines(Stream::Err).size(), 1u);
    EXPECT_NE(monitor.lines(Stream::Err)[0].find(c.says), std::string::npos)
        << monitor.lines(Stream::Err)[0];
  }
}

}  // namespace
}  // namespace orvane::monitor::testing_support
