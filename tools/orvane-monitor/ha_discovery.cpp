#include "ha_discovery.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "node_identity.h"
#include "orvane_version.h"

namespace orvane::monitor {
namespace {

// Keys in the order written, as a reader expects them.
using json = nlohmann::ordered_json;

constexpr std::string_view kBridgeName = "orvane-monitor";
// Readings older than this many intervals are no longer shown as current.
constexpr double kExpiryIntervals = 3;

struct SensorKind {
  std::string_view object;  // "temperature": in topics, ids and the entity name
  std::string_view name;
  std::string_view unit;
  std::string_view cutName;  // as the state's "cut" list names it
  // No display precision is suggested: each value carries the digits the node sent.
  std::string valueTemplate;
};

// A value the record could not carry whole is unknown, not the digits that survived: with
// state_class measurement they would go into the long-term statistics as measured. A missing
// reading (no sensor) is None too.
std::string unknownWhenCut(std::string_view cutName, std::string_view value) {
  return "{{ none if '" + std::string(cutName) + "' in value_json.cut else " + std::string(value) +
         " }}";
}

std::vector<SensorKind> sensorKinds(Layout layout) {
  std::vector<SensorKind> kinds = {
      {"temperature", "Temperature", "°C", "temperature",
       unknownWhenCut("temperature", "value_json.temperature_c")},
      {"humidity", "Humidity", "%", "humidity",
       unknownWhenCut("humidity", "value_json.humidity_pct")},
  };
  // The state carries pascals in both layouts; the fixed record has whole hectopascals, so
  // they are shown as such.
  if (layout == Layout::Orvane) {
    kinds.push_back({"pressure", "Pressure", "hPa", "pressure",
                     unknownWhenCut("pressure",
                                    "(none if value_json.pressure_pa is none else "
                                    "value_json.pressure_pa // 100)")});
  } else {
    kinds.push_back({"pressure", "Pressure", "Pa", "pressure",
                     unknownWhenCut("pressure", "value_json.pressure_pa")});
  }
  return kinds;
}

json availabilityOf(const std::string& topic) {
  return {{"topic", topic},
          {"payload_available", std::string(kOnlinePayload)},
          {"payload_not_available", std::string(kOfflinePayload)}};
}

std::string configTopic(const DiscoveredNode& node, std::string_view component,
                        std::string_view object) {
  return node.discoveryPrefix + "/" + std::string(component) + "/" + node.nodeId + "/" +
         std::string(object) + "/config";
}

struct Entity {
  std::string_view component;
  std::string object;
};

std::vector<Entity> allEntities() {
  std::vector<Entity> entities = {{"sensor", "temperature"},
                                  {"sensor", "humidity"},
                                  {"sensor", "pressure"},
                                  {"sensor", "last_reading"},
                                  {"binary_sensor", "link"}};
  for (unsigned output = 1; output <= kOutputCount; ++output) {
    entities.push_back({"switch", "output" + std::to_string(output)});
  }
  return entities;
}

}  // namespace

std::string haStatusTopic(std::string_view discoveryPrefix) {
  return std::string(discoveryPrefix) + "/status";
}

std::string deviceNameFor(const NodeAddress& address) {
  if (const TcpAddress* tcp = std::get_if<TcpAddress>(&address)) {
    const bool ipv6 = tcp->host.find(':') != std::string::npos;
    return "Orvane " + (ipv6 ? "[" + tcp->host + "]" : tcp->host) + ":" + tcp->port;
  }
  if (const RfcommAddress* rfcomm = std::get_if<RfcommAddress>(&address)) {
    return "Orvane " + rfcomm->address;
  }
  const std::string& path = std::get<SerialDevice>(address).path;
  const size_t slash = path.find_last_of('/');
  return "Orvane " + (slash == std::string::npos ? path : path.substr(slash + 1));
}

std::vector<std::string> discoveryTopics(const DiscoveredNode& node) {
  std::vector<std::string> topics;
  for (const Entity& entity : allEntities()) {
    topics.push_back(configTopic(node, entity.component, entity.object));
  }
  return topics;
}

std::vector<RetainedMessage> discoveryConfigs(const DiscoveredNode& node, Layout layout) {
  const std::string deviceId = "orvane_" + node.nodeId;
  const std::string entityBase = "orvane_" + entityIdPart(node.nodeId);
  json device = {
      {"identifiers", json::array({deviceId})},
      {"name", node.deviceName},
      {"manufacturer", "Orvane"},
      {"model", "Orvane sensor node"},
      // The firmware the record shows the node runs.
      {"sw_version", layoutName(layout)},
  };
  if (node.bluetoothAddress) {
    device["connections"] = json::array({json::array({"bluetooth", *node.bluetoothAddress})});
    std::string serial = *node.bluetoothAddress;
    for (char& c : serial) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    device["serial_number"] = serial;
  }
  const json origin = {
      {"name", kBridgeName}, {"sw_version", ORVANE_VERSION}, {"support_url", ORVANE_PROJECT_URL}};
  const json bridgeOnly = json::array({availabilityOf(node.topics.bridgeAvailability())});
  const json bridgeAndNode = json::array({availabilityOf(node.topics.bridgeAvailability()),
                                          availabilityOf(node.topics.availability())});

  const auto common = [&](std::string_view component, std::string_view object,
                          std::string_view name, const json& availability) {
    return json{
        {"name", name},
        {"unique_id", deviceId + "_" + std::string(object)},
        {"default_entity_id",
         std::string(component) + "." + entityBase + "_" + std::string(object)},
        {"availability", availability},
        {"availability_mode", "all"},
        {"device", device},
        {"origin", origin},
    };
  };

  std::vector<RetainedMessage> configs;
  const auto add = [&](std::string_view component, std::string_view object, const json& config) {
    // A name that is no UTF-8 (a serial device's, say) is mended rather than refused.
    configs.push_back({configTopic(node, component, object),
                       config.dump(-1, ' ', false, json::error_handler_t::replace)});
  };
  const int expireAfter =
      static_cast<int>(std::max(1.0, std::ceil(kExpiryIntervals * node.intervalSeconds)));
  for (const SensorKind& kind : sensorKinds(layout)) {
    json config = common("sensor", kind.object, kind.name, bridgeAndNode);
    config["state_topic"] = node.topics.state();
    config["value_template"] = kind.valueTemplate;
    config["device_class"] = kind.object;
    config["unit_of_measurement"] = kind.unit;
    config["state_class"] = "measurement";
    config["expire_after"] = expireAfter;
    config["json_attributes_topic"] = node.topics.state();
    config["json_attributes_template"] =
        "{{ {'cut': value_json.cut, 'sensor': value_json.sensor} | tojson }}";
    add("sensor", kind.object, config);
  }

  // Diagnostics: when the node last answered, and whether the link to it is up. They follow
  // the bridge alone, so that they still tell something while the node is away.
  json lastReading = common("sensor", "last_reading", "Last reading", bridgeOnly);
  lastReading["state_topic"] = node.topics.state();
  lastReading["value_template"] = "{{ value_json.time }}";
  lastReading["device_class"] = "timestamp";
  lastReading["entity_category"] = "diagnostic";
  lastReading["enabled_by_default"] = false;
  add("sensor", "last_reading", lastReading);

  json link = common("binary_sensor", "link", "Link", bridgeOnly);
  link["state_topic"] = node.topics.availability();
  link["payload_on"] = std::string(kOnlinePayload);
  link["payload_off"] = std::string(kOfflinePayload);
  link["device_class"] = "connectivity";
  link["entity_category"] = "diagnostic";
  link["enabled_by_default"] = false;
  add("binary_sensor", "link", link);

  // Only the fixed record says how the outputs stand; the other layout's switches show what
  // was last asked for and confirmed as sent.
  const bool assumed = layout != Layout::Orvane;
  for (unsigned output = 1; output <= kOutputCount; ++output) {
    const std::string object = "output" + std::to_string(output);
    json config = common("switch", object, "Output " + std::to_string(output), bridgeAndNode);
    config["command_topic"] = node.topics.outputCommand(output);
    config["state_topic"] = node.topics.outputState(output);
    config["payload_on"] = std::string(kOnPayload);
    config["payload_off"] = std::string(kOffPayload);
    config["state_on"] = std::string(kOnPayload);
    config["state_off"] = std::string(kOffPayload);
    config["device_class"] = "switch";
    config["optimistic"] = assumed;
    config["qos"] = 1;
    add("switch", object, config);
  }
  return configs;
}

}  // namespace orvane::monitor
