// Built in place of the bridge where libmosquitto was not found.
#include "mqtt_bridge.h"

namespace orvane::monitor {

std::variant<std::unique_ptr<MqttBridge>, std::string> MqttBridge::start(const Options&, SayLine) {
  return std::string(
      "this orvane-monitor was built without MQTT: install libmosquitto-dev and pkg-config, "
      "then build again");
}

}  // namespace orvane::monitor
