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

// The state carries pascals in every layout; Home Assistant shows the unit the node sent, so
// no digit is shown that it did not send.
std::string pressureValue(protocol::PressureUnit unit) {
  const unsigned pascals = protocol::pascalsPer(unit);
  if (pascals == 1) return "value_json.pressure_pa";
  return "(none if value_json.pressure_pa is none else value_json.pressure_pa // " +
         std::to_string(pascals) + ")";
}

std::vector<SensorKind> sensorKinds(RecordLayout layout) {
  const protocol::PressureUnit unit = protocol::pressureUnitOf(layout);
  return {
      {"temperature", "Temperature", "°C", "temperature",
       unknownWhenCut("temperature", "value_json.temperature_c")},
      {"humidity", "Humidity", "%", "humidity",
       unknownWhenCut("humidity", "value_json.humidity_pct")},
      {"pressure", "Pressure", protocol::unitSymbol(unit), "pressure",
       unknownWhenCut("pressure", pressureValue(unit))},
  };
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

namespace {

// The node as one device. It reports no firmware version, so the device claims none.
json deviceOf(const DiscoveredNode& node) {
  json device = {
      {"identifiers", json::array({"orvane_" + node.nodeId})},
      {"name", node.deviceName},
      {"manufacturer", "Orvane"},
      {"model", "Orvane sensor node"},
  };
  if (node.bluetoothAddress) {
    device["connections"] = json::array({json::array({"bluetooth", *node.bluetoothAddress})});
    std::string serial = *node.bluetoothAddress;
    for (char& c : serial) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    device["serial_number"] = serial;
  }
  return device;
}

// What every config of the node shares, and writes them out.
class ConfigWriter {
 public:
  explicit ConfigWriter(const DiscoveredNode& node)
      : node_(node),
        deviceId_("orvane_" + node.nodeId),
        entityBase_("orvane_" + entityIdPart(node.nodeId)),
        device_(deviceOf(node)),
        origin_{{"name", kBridgeName},
                {"sw_version", ORVANE_VERSION},
                {"support_url", ORVANE_PROJECT_URL}},
        // The bridge's availability is the process's, which every node of it shares.
        bridgeOnly_(json::array({availabilityOf(node.bridgeTopic)})),
        bridgeAndNode_(json::array(
            {availabilityOf(node.bridgeTopic), availabilityOf(node.topics.availability())})) {}

  // An entity that is there only while both the bridge and the node are; or, for a
  // diagnostic, while the bridge is.
  json common(std::string_view component, std::string_view object, std::string_view name,
              bool followsTheNode) const {
    return json{
        {"name", name},
        {"unique_id", deviceId_ + "_" + std::string(object)},
        {"default_entity_id",
         std::string(component) + "." + entityBase_ + "_" + std::string(object)},
        {"availability", followsTheNode ? bridgeAndNode_ : bridgeOnly_},
        {"availability_mode", "all"},
        {"device", device_},
        {"origin", origin_},
    };
  }

  void add(std::string_view component, std::string_view object, const json& config) {
    // A name that is no UTF-8 (a serial device's, say) is mended rather than refused.
    configs_.push_back({configTopic(node_, component, object),
                        config.dump(-1, ' ', false, json::error_handler_t::replace)});
  }

  const DiscoveredNode& node() const { return node_; }
  std::vector<RetainedMessage> take() { return std::move(configs_); }

 private:
  const DiscoveredNode& node_;
  const std::string deviceId_;
  const std::string entityBase_;
  const json device_;
  const json origin_;
  const json bridgeOnly_;
  const json bridgeAndNode_;
  std::vector<RetainedMessage> configs_;
};

void addSensors(ConfigWriter& writer, RecordLayout layout) {
  const DiscoveredNode& node = writer.node();
  const int expireAfter =
      static_cast<int>(std::max(1.0, std::ceil(kExpiryIntervals * node.intervalSeconds)));
  for (const SensorKind& kind : sensorKinds(layout)) {
    json config = writer.common("sensor", kind.object, kind.name, true);
    config["state_topic"] = node.topics.state();
    config["value_template"] = kind.valueTemplate;
    config["device_class"] = kind.object;
    config["unit_of_measurement"] = kind.unit;
    config["state_class"] = "measurement";
    config["expire_after"] = expireAfter;
    config["json_attributes_topic"] = node.topics.state();
    config["json_attributes_template"] =
        "{{ {'cut': value_json.cut, 'sensor': value_json.sensor} | tojson }}";
    writer.add("sensor", kind.object, config);
  }
}

// When the node last answered, and whether the link to it is up. They follow the bridge
// alone, so that they still tell something while the node is away.
void addDiagnostics(ConfigWriter& writer) {
  const DiscoveredNode& node = writer.node();
  json lastReading = writer.common("sensor", "last_reading", "Last reading", false);
  lastReading["state_topic"] = node.topics.state();
  lastReading["value_template"] = "{{ value_json.time }}";
  lastReading["device_class"] = "timestamp";
  lastReading["entity_category"] = "diagnostic";
  lastReading["enabled_by_default"] = false;
  writer.add("sensor", "last_reading", lastReading);

  json link = writer.common("binary_sensor", "link", "Link", false);
  link["state_topic"] = node.topics.availability();
  link["payload_on"] = std::string(kOnlinePayload);
  link["payload_off"] = std::string(kOfflinePayload);
  link["device_class"] = "connectivity";
  link["entity_category"] = "diagnostic";
  link["enabled_by_default"] = false;
  writer.add("binary_sensor", "link", link);
}

// A layout that does not show the outputs leaves its switches assumed: they show what was
// last asked for and confirmed as sent.
void addSwitches(ConfigWriter& writer, RecordLayout layout) {
  const DiscoveredNode& node = writer.node();
  for (unsigned output = 1; output <= kOutputCount; ++output) {
    const std::string object = "output" + std::to_string(output);
    json config = writer.common("switch", object, "Output " + std::to_string(output), true);
    config["command_topic"] = node.topics.outputCommand(output);
    config["state_topic"] = node.topics.outputState(output);
    config["payload_on"] = std::string(kOnPayload);
    config["payload_off"] = std::string(kOffPayload);
    config["state_on"] = std::string(kOnPayload);
    config["state_off"] = std::string(kOffPayload);
    config["device_class"] = "switch";
    config["optimistic"] = !protocol::recordShowsOutputs(layout);
    config["qos"] = 1;
    writer.add("switch", object, config);
  }
}

}  // namespace

std::vector<RetainedMessage> discoveryConfigs(const DiscoveredNode& node, RecordLayout layout) {
  ConfigWriter writer(node);
  addSensors(writer, layout);
  addDiagnostics(writer);
  addSwitches(writer, layout);
  return writer.take();
}

}  // namespace orvane::monitor
