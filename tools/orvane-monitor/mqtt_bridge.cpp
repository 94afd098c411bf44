#include "mqtt_bridge.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <mutex>

#include "ha_discovery.h"
#include "mqtt_client.h"
#include "mqtt_topics.h"
#include "switch_confirmation.h"
#include "unasked_bytes.h"

namespace orvane::monitor {
namespace {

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
  Bridge(const Options& options, SayLine say)
      : options_(options),
        settings_(*options.mqtt),
        say_(std::move(say)),
        topics_{settings_.prefix} {}

  ~Bridge() override {
    close();
    for (int fd : wake_) {
      if (fd >= 0) ::close(fd);
    }
  }

  std::optional<std::string> begin();

  int wakeFd() const override { return wake_[0]; }
  std::string takeCommands(size_t room) override;
  void recordRequested() override { switches_.recordRequested(); }
  void answered(const Reading& reading, WallClock::time_point time) override;
  void silent() override { client_->retain(topics_.availability(), std::string(kOfflinePayload)); }
  void linkLost() override;
  bool close() override {
    if (!client_ || stopped_) return true;
    stopped_ = true;
    client_->retain(topics_.availability(), std::string(kOfflinePayload));
    client_->stop(kLeaveTimeout);
    return true;
  }

 private:
  void say(const std::string& line) { say_(line); }
  void received(std::string_view topic, std::string_view payload);
  void discover(Layout layout);
  void wake() {
    const char byte = 0;
    [[maybe_unused]] const ssize_t ignored = ::write(wake_[1], &byte, 1);
  }

  const Options& options_;
  MqttSettings settings_;
  const SayLine say_;
  const MqttTopics topics_;
  std::unique_ptr<MqttClient> client_;
  int wake_[2] = {-1, -1};
  bool stopped_ = false;
  std::optional<Layout> discovered_;

  // Shared with the client's thread: the last level asked for of each output, not yet handed
  // to the run.
  std::mutex mutex_;
  std::array<std::optional<bool>, kOutputCount> wanted_{};
  // The run's thread only.
  SwitchConfirmation switches_;
};

std::optional<std::string> Bridge::begin() {
  const bool passwordInUrl = settings_.broker.password.has_value();
  if (auto error = resolveMqttPassword(settings_, std::getenv(kMqttPasswordVariable))) return error;
  if (passwordInUrl) {
    say("warning: a password in the --mqtt URL can be read by every user of this machine while "
        "the program starts; give it in a file (--mqtt-password-file) or in " +
        std::string(kMqttPasswordVariable) + " instead");
  }
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) return std::string("cannot make a pipe");

  MqttClientConfig config;
  config.broker = settings_.broker;
  config.caFile = settings_.caFile;
  config.willTopic = topics_.availability();
  config.willPayload = kOfflinePayload;
  for (unsigned output = 1; output <= kOutputCount; ++output) {
    config.subscriptions.push_back(topics_.outputCommand(output));
  }
  if (settings_.haDiscovery) config.subscriptions.emplace_back(kHaStatusTopic);

  auto started = MqttClient::start(
      std::move(config),
      [this](std::string_view topic, std::string_view payload) { received(topic, payload); },
      [this](const std::string& line) { say(line); });
  if (std::string* error = std::get_if<std::string>(&started)) return *error;
  client_ = std::move(std::get<std::unique_ptr<MqttClient>>(started));
  // Until the node has answered, whatever an earlier run left standing is not true.
  client_->retain(topics_.availability(), std::string(kOfflinePayload));
  if (options_.layout) discover(*options_.layout);
  return std::nullopt;
}

void Bridge::received(std::string_view topic, std::string_view payload) {
  if (topic == kHaStatusTopic) {
    if (payload == kOnlinePayload) client_->republish();
    return;
  }
  const std::optional<unsigned> output = topics_.commandOutput(topic);
  if (!output) return;
  const std::optional<OutputLevel> level = switchRequest(*output, payload);
  if (!level) {
    say("ignored MQTT command " + quotedPayload(payload) + " on " + std::string(topic) +
        " (expected ON or OFF)");
    return;
  }
  {
    std::lock_guard lock(mutex_);
    wanted_[level->output - 1] = level->on;
  }
  wake();
}

std::string Bridge::takeCommands(size_t room) {
  char drained[64];
  while (::read(wake_[0], drained, sizeof drained) > 0) {
  }
  {
    std::lock_guard lock(mutex_);
    for (unsigned index = 0; index < kOutputCount; ++index) {
      if (wanted_[index]) switches_.add(OutputLevel{index + 1, *wanted_[index]});
      wanted_[index].reset();
    }
  }
  // What does not fit waits for the next request, as does a switch the node contradicted.
  return switches_.takeToSend(room);
}

void Bridge::answered(const Reading& reading, WallClock::time_point time) {
  if (settings_.haDiscovery && discovered_ != reading.layout) discover(reading.layout);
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
    }
  } else {
    // The record cannot show the outputs; that the node answered after the switch is all the
    // confirmation there is.
    for (const OutputLevel& level : outcome.confirmed) {
      client_->retain(topics_.outputState(level.output), onOff(level.on));
    }
  }
  client_->retain(topics_.availability(), std::string(kOnlinePayload));
}

void Bridge::linkLost() {
  client_->retain(topics_.availability(), std::string(kOfflinePayload));
  // What this connection did not confirm goes out again on the next.
  switches_.connectionLost();
}

void Bridge::discover(Layout layout) {
  discovered_ = layout;
  for (RetainedMessage& config :
       discoveryConfigs(kDefaultDiscoveryPrefix, topics_, settings_.nodeId,
                        deviceNameFor(options_.address), layout)) {
    client_->retain(config.topic, std::move(config.payload));
  }
}

}  // namespace

std::variant<std::unique_ptr<MqttBridge>, std::string> MqttBridge::start(const Options& options,
                                                                         SayLine say) {
  auto bridge = std::make_unique<Bridge>(options, std::move(say));
  if (std::optional<std::string> error = bridge->begin()) return *error;
  return std::unique_ptr<MqttBridge>(std::move(bridge));
}

}  // namespace orvane::monitor
