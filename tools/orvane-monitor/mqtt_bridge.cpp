#include "mqtt_bridge.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "ha_discovery.h"
#include "monitor.h"
#include "mqtt_client.h"
#include "mqtt_topics.h"
#include "node_description.h"
#include "node_identity.h"
#include "switch_confirmation.h"
#include "unasked_bytes.h"

namespace orvane::monitor {
namespace {

using Steady = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kLeaveTimeout{1500};
// A command payload is quoted in the log only this far.
constexpr size_t kQuotedPayload = 32;

std::string quotedPayload(std::string_view payload) {
  std::string text = quoted(payload.substr(0, kQuotedPayload));
  if (payload.size() > kQuotedPayload) text += " (" + std::to_string(payload.size()) + " bytes)";
  return text;
}

std::string onOff(bool on) {
  return std::string(on ? kOnPayload : kOffPayload);
}

class Bridge final : public MqttBridge {
 public:
  Bridge(const BrokerSettings& settings, const NodeSetup& setup, SayLine say)
      : settings_(settings),
        node_(setup.node),
        say_(std::move(say)),
        topics_{setup.topicPrefix},
        discovered_{
            settings.haPrefix,
            topics_,
            settings.bridgeTopic,
            effectiveNodeId(setup.node),
            setup.node.deviceName.value_or(setup.node.nodeId ? "Orvane " + *setup.node.nodeId
                                                             : deviceNameFor(setup.node.address)),
            setup.node.bluetoothAddress,
            setup.run.intervalSeconds} {}

  ~Bridge() override {
    if (wake_ >= 0) ::close(wake_);
  }

  const MqttTopics& topics() const { return topics_; }
  // Once the session's client is there: what an earlier run left standing is set right.
  std::optional<std::string> begin(MqttClient& client);
  // Whether a message on TOPIC is for this node.
  bool takes(std::string_view topic) const { return topics_.commandOutput(topic).has_value(); }
  void received(std::string_view topic, std::string_view payload, bool retained);

  int wakeFd() const override { return wake_; }
  std::string takeCommands(size_t room) override;
  void recordRequested() override { switches_.recordRequested(); }
  void answered(const Reading& reading, WallClock::time_point time) override;
  void silent() override { client_->retain(topics_.availability(), std::string(kOfflinePayload)); }
  void linkLost() override;
  bool close() override {
    if (!client_ || stopped_) return true;
    stopped_ = true;
    client_->retain(topics_.availability(), std::string(kOfflinePayload));
    return true;
  }

 private:
  // Called on the client's thread too: the line is queued, never waited for.
  void say(const std::string& line) { say_(line); }
  void discover(RecordLayout layout);
  // The outputs' retained states no longer known: a node that restarted has them all off.
  void outputsUnknown();
  // Sets the wake timer to the moment the first waiting command may go; off when none waits.
  void armWakeLocked(Steady::time_point now);

  const BrokerSettings& settings_;
  const NodeDescription& node_;
  const SayLine say_;
  const MqttTopics topics_;
  MqttClient* client_ = nullptr;  // the session's, shared by every node of the process
  // A timer on the steady clock that expires once a waiting command may go.
  int wake_ = -1;
  bool stopped_ = false;
  const DiscoveredNode discovered_;
  std::optional<RecordLayout> discoveredLayout_;
  // The last level each output was confirmed at, for restoring the outputs.
  std::array<std::optional<bool>, kOutputCount> lastLevel_{};

  // Shared with the client's thread: the last level asked for of each output, not yet handed
  // to the run, and when each output's last command was.
  std::mutex mutex_;
  std::array<std::optional<bool>, kOutputCount> wanted_{};
  std::array<std::optional<Steady::time_point>, kOutputCount> lastHanded_{};
  // The run's thread only.
  SwitchConfirmation switches_;
};

std::optional<std::string> Bridge::begin(MqttClient& client) {
  wake_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (wake_ < 0) return std::string("cannot make a timer");
  if (settings_.haDiscovery && !node_.nodeId && !node_.bluetoothAddress) {
    say("warning: the node's identity in Home Assistant follows its link (" + discovered_.nodeId +
        "), so it changes when the node is reached another way; give --node-id NAME or "
        "--node-address XX:XX:XX:XX:XX:XX");
  }
  client_ = &client;
  // Until the node has answered, whatever an earlier run left standing is not true.
  client_->retain(topics_.availability(), std::string(kOfflinePayload));
  outputsUnknown();
  if (node_.layout && settings_.haDiscovery) discover(*node_.layout);
  return std::nullopt;
}

void Bridge::received(std::string_view topic, std::string_view payload, bool retained) {
  const std::optional<unsigned> output = topics_.commandOutput(topic);
  if (!output) return;
  if (retained) {
    // The broker kept it from some time before: carried out now, an output would switch
    // itself after every reconnect.
    say("ignored MQTT command " + quotedPayload(payload) + " on " + std::string(topic) +
        " (it was retained by the broker, so it is old; commands are sent without the retain "
        "flag)");
    return;
  }
  const std::optional<OutputLevel> level = switchRequest(*output, payload);
  if (!level) {
    say("ignored MQTT command " + quotedPayload(payload) + " on " + std::string(topic) +
        " (expected ON or OFF)");
    return;
  }
  std::lock_guard lock(mutex_);
  wanted_[level->output - 1] = level->on;
  armWakeLocked(Steady::now());
}

void Bridge::armWakeLocked(Steady::time_point now) {
  std::optional<Steady::time_point> due;
  for (unsigned index = 0; index < kOutputCount; ++index) {
    if (!wanted_[index]) continue;
    const Steady::time_point at =
        lastHanded_[index] ? std::max(now, *lastHanded_[index] + kCommandSpacing) : now;
    due = due ? std::min(*due, at) : at;
  }
  itimerspec timer{};
  if (due) {
    // The steady clock is CLOCK_MONOTONIC; a moment already past expires at once.
    const auto sinceEpoch =
        std::chrono::duration_cast<std::chrono::nanoseconds>(due->time_since_epoch()).count();
    timer.it_value.tv_sec = static_cast<time_t>(sinceEpoch / 1000000000);
    timer.it_value.tv_nsec = static_cast<long>(sinceEpoch % 1000000000);
    if (timer.it_value.tv_sec == 0 && timer.it_value.tv_nsec == 0) timer.it_value.tv_nsec = 1;
  }
  ::timerfd_settime(wake_, TFD_TIMER_ABSTIME, &timer, nullptr);
}

std::string Bridge::takeCommands(size_t room) {
  {
    std::lock_guard lock(mutex_);
    const Steady::time_point now = Steady::now();
    for (unsigned index = 0; index < kOutputCount; ++index) {
      if (!wanted_[index]) continue;
      if (lastHanded_[index] && now < *lastHanded_[index] + kCommandSpacing) continue;
      switches_.add(OutputLevel{index + 1, *wanted_[index]});
      wanted_[index].reset();
      lastHanded_[index] = now;
    }
    // Re-arming also clears an expiry nobody read.
    armWakeLocked(now);
  }
  // What does not fit waits for the next request, as does a switch the node contradicted.
  return switches_.takeToSend(room);
}

void Bridge::answered(const Reading& reading, WallClock::time_point time) {
  if (settings_.haDiscovery && discoveredLayout_ != reading.layout) discover(reading.layout);
  client_->retain(topics_.state(), jsonLine(reading, time));
  const SwitchConfirmation::Outcome outcome = switches_.recordAnswered(reading.outputs);
  for (const OutputLevel& level : outcome.contradicted) {
    say("output " + std::to_string(level.output) + " reads " + onOff(!level.on) +
        " after it was switched " + onOff(level.on) + " over MQTT; switching it again");
  }
  if (reading.outputs) {
    // The record shows each output as it is: that is its confirmed state.
    for (unsigned index = 0; index < kOutputCount; ++index) {
      client_->retain(topics_.outputState(index + 1), onOff(reading.outputs->at(index)));
      lastLevel_[index] = reading.outputs->at(index);
    }
  } else {
    // The record cannot show the outputs; that the node answered after the switch is all the
    // confirmation there is.
    for (const OutputLevel& level : outcome.confirmed) {
      client_->retain(topics_.outputState(level.output), onOff(level.on));
      lastLevel_[level.output - 1] = level.on;
    }
  }
  client_->retain(topics_.availability(), std::string(kOnlinePayload));
}

void Bridge::linkLost() {
  client_->retain(topics_.availability(), std::string(kOfflinePayload));
  // What this connection did not confirm goes out again on the next.
  switches_.connectionLost();
  if (!settings_.restoreOutputs) {
    outputsUnknown();
    return;
  }
  // The node may come back from a restart with its outputs off: they are asked back to where
  // they were, unless a newer command says otherwise.
  std::lock_guard lock(mutex_);
  for (unsigned index = 0; index < kOutputCount; ++index) {
    if (lastLevel_[index] && !wanted_[index] && !switches_.pending()) {
      wanted_[index] = *lastLevel_[index];
    }
  }
  armWakeLocked(Steady::now());
}

void Bridge::outputsUnknown() {
  for (unsigned output = 1; output <= kOutputCount; ++output) {
    client_->retain(topics_.outputState(output), std::string(kUnknownPayload));
  }
}

void Bridge::discover(RecordLayout layout) {
  discoveredLayout_ = layout;
  for (RetainedMessage& config : discoveryConfigs(discovered_, layout)) {
    client_->retain(config.topic, std::move(config.payload));
  }
}

// The one connection of a process, and every node bridged through it.
class Session final : public BrokerSession {
 public:
  Session(const BrokerSettings& settings, SayLine say) : settings_(settings), say_(std::move(say)) {
    config_.willTopic = settings_.bridgeTopic;
    config_.willPayload = kOfflinePayload;
    if (settings_.haDiscovery) config_.subscriptions.push_back(haStatusTopic(settings_.haPrefix));
  }
  ~Session() override { close(); }

  std::shared_ptr<MqttBridge> attach(const NodeSetup& node, SayLine say) override;
  std::optional<std::string> start() override;
  void close() override;

 private:
  void received(std::string_view topic, std::string_view payload, bool retained);

  BrokerSettings settings_;
  const SayLine say_;
  MqttClientConfig config_;  // until the client has it
  std::vector<std::shared_ptr<Bridge>> bridges_;
  // Declared after the bridges, so that it stops, and calls none of them back, before they go.
  std::unique_ptr<MqttClient> client_;
  bool closed_ = false;
};

std::shared_ptr<MqttBridge> Session::attach(const NodeSetup& node, SayLine say) {
  auto bridge = std::make_shared<Bridge>(settings_, node, std::move(say));
  for (unsigned output = 1; output <= kOutputCount; ++output) {
    config_.subscriptions.push_back(bridge->topics().outputCommand(output));
  }
  // Each node's availability vouches for its configs and states, as the process's does.
  config_.lastTopics.push_back(bridge->topics().availability());
  bridges_.push_back(bridge);
  return bridge;
}

std::optional<std::string> Session::start() {
  const bool passwordInUrl = settings_.broker.password.has_value();
  if (auto error = resolveMqttPassword(settings_, std::getenv(kMqttPasswordVariable))) return error;
  if (passwordInUrl) {
    say_(
        "warning: a password in the --mqtt URL can be read by every user of this machine while "
        "the program starts; give it in a file (--mqtt-password-file) or in " +
        std::string(kMqttPasswordVariable) + " instead");
  }
  config_.broker = settings_.broker;
  config_.caFile = settings_.caFile;
  auto opened = MqttClient::open(
      std::move(config_),
      [this](std::string_view topic, std::string_view payload, bool retained) {
        received(topic, payload, retained);
      },
      say_);
  if (std::string* error = std::get_if<std::string>(&opened)) return *error;
  client_ = std::move(std::get<std::unique_ptr<MqttClient>>(opened));
  for (const std::shared_ptr<Bridge>& bridge : bridges_) {
    if (auto error = bridge->begin(*client_)) return error;
  }
  client_->retain(settings_.bridgeTopic, std::string(kOnlinePayload));
  // Only now may the client's thread call back: everything its handlers use exists.
  client_->start();
  return std::nullopt;
}

void Session::received(std::string_view topic, std::string_view payload, bool retained) {
  if (settings_.haDiscovery && topic == haStatusTopic(settings_.haPrefix)) {
    if (payload == kOnlinePayload) client_->republish();
    return;
  }
  for (const std::shared_ptr<Bridge>& bridge : bridges_) {
    if (bridge->takes(topic)) return bridge->received(topic, payload, retained);
  }
}

void Session::close() {
  if (!client_ || closed_) return;
  closed_ = true;
  for (const std::shared_ptr<Bridge>& bridge : bridges_) bridge->close();
  client_->retain(settings_.bridgeTopic, std::string(kOfflinePayload));
  client_->stop(kLeaveTimeout);
}

}  // namespace

std::unique_ptr<BrokerSession> BrokerSession::create(const BrokerSettings& settings, SayLine say) {
  return std::make_unique<Session>(settings, std::move(say));
}

int BrokerSession::retire(const NodeSetup& node, const BrokerSettings& brokerSettings,
                          std::chrono::milliseconds timeout, SayLine say) {
  BrokerSettings settings = brokerSettings;
  const std::string nodeId = effectiveNodeId(node.node);
  if (auto error = resolveMqttPassword(settings, std::getenv(kMqttPasswordVariable))) {
    say("cannot bridge to MQTT: " + *error);
    return kExitUsage;
  }
  const MqttTopics topics{node.topicPrefix};
  MqttClientConfig config;
  config.broker = settings.broker;
  config.caFile = settings.caFile;
  // Vanishing half way leaves nothing of the bridge behind either.
  config.willTopic = settings.bridgeTopic;
  auto opened = MqttClient::open(
      std::move(config), [](std::string_view, std::string_view, bool) {}, say);
  if (std::string* error = std::get_if<std::string>(&opened)) {
    say("cannot bridge to MQTT: " + *error);
    return kExitUsage;
  }
  std::unique_ptr<MqttClient> client = std::move(std::get<std::unique_ptr<MqttClient>>(opened));
  client->start();
  DiscoveredNode discovered{settings.haPrefix,       topics, settings.bridgeTopic, nodeId, {}, {},
                            node.run.intervalSeconds};
  // An empty retained message removes the one before it.
  std::vector<std::string> emptied = discoveryTopics(discovered);
  for (const std::string& topic :
       {topics.state(), topics.availability(), topics.bridgeAvailability()}) {
    emptied.push_back(topic);
  }
  for (unsigned output = 1; output <= kOutputCount; ++output) {
    emptied.push_back(topics.outputState(output));
  }
  for (const std::string& topic : emptied) client->retain(topic, "");
  const bool done = client->waitUntilAcknowledged(timeout);
  client->stop(kLeaveTimeout);
  if (!done) {
    say("gave up: the broker did not take the removal of " + nodeId + " within " +
        std::to_string(timeout.count() / 1000) + " s");
    return kExitFailure;
  }
  say("removed " + nodeId + " from the broker (" + std::to_string(emptied.size()) +
      " retained topics emptied)");
  return kExitOk;
}

}  // namespace orvane::monitor
