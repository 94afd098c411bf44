// Built in place of the bridge where libmosquitto was not found.
#include "monitor.h"
#include "mqtt_bridge.h"

namespace orvane::monitor {

int MqttBridge::retire(const Options&, std::chrono::milliseconds, SayLine say) {
  say("cannot bridge to MQTT: this orvane-monitor was built without MQTT: install "
      "libmosquitto-dev and pkg-config, then build again");
  return kExitUsage;
}

std::variant<std::unique_ptr<MqttBridge>, std::string> MqttBridge::start(const Options&, SayLine) {
  return std::string(
      "this orvane-monitor was built without MQTT: install libmosquitto-dev and pkg-config, "
      "then build again");
}

}  // namespace orvane::monitor
