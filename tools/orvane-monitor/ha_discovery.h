// Home Assistant's MQTT discovery: the retained configs that make the node one device with
// three sensors and three switches.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mqtt_topics.h"
#include "record.h"

namespace orvane::monitor {

// Home Assistant publishes "online" here when it starts; the configs are then sent again.
inline constexpr std::string_view kHaStatusTopic = "homeassistant/status";

struct RetainedMessage {
  std::string topic;
  std::string payload;
};

// The device's name as Home Assistant shows it: "Orvane 127.0.0.1:7001", "Orvane rfcomm0".
std::string deviceNameFor(const NodeAddress& address);

// One config per entity, on <discoveryPrefix>/<component>/<nodeId>/<object>/config. The
// layout decides the pressure's unit (the fixed record carries hectopascals, the other pascals)
// and whether the switches can be confirmed: a record without outputs leaves them assumed.
std::vector<RetainedMessage> discoveryConfigs(std::string_view discoveryPrefix,
                                              const MqttTopics& topics, std::string_view nodeId,
                                              std::string_view deviceName, Layout layout);

// A JSON string literal with everything JSON requires escaped.
std::string jsonString(std::string_view text);

}  // namespace orvane::monitor
