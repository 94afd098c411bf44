// Home Assistant's MQTT discovery: the retained configs that make the node one device with
// three sensors, three switches and two diagnostic entities.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mqtt_topics.h"
#include "record.h"

namespace orvane::monitor {

struct RetainedMessage {
  std::string topic;
  std::string payload;
};

// What the configs say about the node.
struct DiscoveredNode {
  std::string discoveryPrefix;  // "homeassistant"
  MqttTopics topics;
  // The availability of the bridge the node is reached through: one for all nodes of a process.
  std::string bridgeTopic;
  std::string nodeId;      // --node-id, or one made from the address or the link
  std::string deviceName;  // "Orvane kitchen"
  std::optional<std::string> bluetoothAddress;  // "98:d3:31:fb:12:34"
  double intervalSeconds = 2;
};

// The topic Home Assistant says "online" on when it starts: the configs are then sent again.
std::string haStatusTopic(std::string_view discoveryPrefix);

// The device's name as Home Assistant shows it by default: "Orvane kitchen" for a node with
// an id, else after its link: "Orvane 127.0.0.1:7001", "Orvane rfcomm0".
std::string deviceNameFor(const NodeAddress& address);

// One config per entity, on <discoveryPrefix>/<component>/<nodeId>/<object>/config. The
// layout decides the pressure's unit (the fixed record carries hectopascals, the other pascals)
// and whether the switches can be confirmed: a record without outputs leaves them assumed.
std::vector<RetainedMessage> discoveryConfigs(const DiscoveredNode& node, RecordLayout layout);

// Every config topic the node can have, whatever its layout: what retiring it empties.
std::vector<std::string> discoveryTopics(const DiscoveredNode& node);

}  // namespace orvane::monitor
