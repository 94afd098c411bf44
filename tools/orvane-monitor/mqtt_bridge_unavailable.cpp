// Built in place of the bridge where libmosquitto was not found.
#include "monitor.h"
#include "mqtt_bridge.h"

namespace orvane::monitor {
namespace {

constexpr const char* kWithoutMqtt =
    "this orvane-monitor was built without MQTT: install libmosquitto-dev and pkg-config, then "
    "build again";

class Unbridged final : public MqttBridge {
 public:
  int wakeFd() const override { return -1; }
  std::string takeCommands(size_t) override { return {}; }
  void recordRequested() override {}
};

class NoSession final : public BrokerSession {
 public:
  std::shared_ptr<MqttBridge> attach(const NodeSetup&, SayLine) override {
    return std::make_shared<Unbridged>();
  }
  std::optional<std::string> start() override { return std::string(kWithoutMqtt); }
  void close() override {}
};

}  // namespace

std::unique_ptr<BrokerSession> BrokerSession::create(const BrokerSettings&, SayLine) {
  return std::make_unique<NoSession>();
}

int BrokerSession::retire(const NodeSetup&, const BrokerSettings&, std::chrono::milliseconds,
                          SayLine say) {
  say(std::string("cannot bridge to MQTT: ") + kWithoutMqtt);
  return kExitUsage;
}

}  // namespace orvane::monitor
