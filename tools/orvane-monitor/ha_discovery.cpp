#include "ha_discovery.h"

#include <cstdio>

namespace orvane::monitor {
namespace {

struct Member {
  std::string_view key;
  std::string value;  // JSON text
};

std::string object(const std::vector<Member>& members) {
  std::string text = "{";
  for (const Member& member : members) {
    if (text.size() > 1) text += ",";
    text += jsonString(member.key) + ":" + member.value;
  }
  return text + "}";
}

struct SensorKind {
  std::string_view object;  // "temperature": in topics, ids and the entity name
  std::string_view name;
  std::string_view unit;
  // No display precision is suggested: each value carries the digits the node sent, and a cut
  // field (-12 where -12.3 did not fit) must not be shown as -12.0.
  std::string_view valueTemplate;
};

std::vector<SensorKind> sensorKinds(Layout layout) {
  std::vector<SensorKind> kinds = {
      {"temperature", "Temperature", "°C", "{{ value_json.temperature_c }}"},
      {"humidity", "Humidity", "%", "{{ value_json.humidity_pct }}"},
  };
  // The state carries pascals in both layouts; the fixed record has whole hectopascals, so
  // they are shown as such. A missing reading stays None, which Home Assistant shows as
  // unknown rather than as a number.
  if (layout == Layout::Orvane) {
    kinds.push_back(
        {"pressure", "Pressure", "hPa",
         "{{ none if value_json.pressure_pa is none else value_json.pressure_pa // 100 }}"});
  } else {
    kinds.push_back({"pressure", "Pressure", "Pa", "{{ value_json.pressure_pa }}"});
  }
  return kinds;
}

}  // namespace

std::string jsonString(std::string_view text) {
  std::string quoted = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += static_cast<char>(c);
    } else if (c < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      quoted += escaped;
    } else {
      quoted += static_cast<char>(c);
    }
  }
  return quoted + "\"";
}

std::string deviceNameFor(const NodeAddress& address) {
  if (const TcpAddress* tcp = std::get_if<TcpAddress>(&address)) {
    const bool ipv6 = tcp->host.find(':') != std::string::npos;
    return "Orvane " + (ipv6 ? "[" + tcp->host + "]" : tcp->host) + ":" + tcp->port;
  }
  const std::string& path = std::get<SerialDevice>(address).path;
  const size_t slash = path.find_last_of('/');
  return "Orvane " + (slash == std::string::npos ? path : path.substr(slash + 1));
}

std::vector<RetainedMessage> discoveryConfigs(std::string_view discoveryPrefix,
                                              const MqttTopics& topics, std::string_view nodeId,
                                              std::string_view deviceName, Layout layout) {
  const std::string deviceId = "orvane_" + std::string(nodeId);
  const std::string device = object({
      {"identifiers", "[" + jsonString(deviceId) + "]"},
      {"name", jsonString(deviceName)},
      {"manufacturer", jsonString("Orvane")},
      {"model", jsonString(layoutName(layout))},
  });
  const auto common = [&](std::string_view objectName, std::string_view name) {
    const std::string id = deviceId + "_" + std::string(objectName);
    return std::vector<Member>{
        {"name", jsonString(name)},
        {"unique_id", jsonString(id)},
        {"object_id", jsonString(id)},
        {"availability_topic", jsonString(topics.availability())},
        {"payload_available", jsonString(kOnlinePayload)},
        {"payload_not_available", jsonString(kOfflinePayload)},
        {"device", device},
    };
  };
  const auto topicFor = [&](std::string_view component, std::string_view objectName) {
    return std::string(discoveryPrefix) + "/" + std::string(component) + "/" + std::string(nodeId) +
           "/" + std::string(objectName) + "/config";
  };

  std::vector<RetainedMessage> configs;
  for (const SensorKind& kind : sensorKinds(layout)) {
    std::vector<Member> members = common(kind.object, kind.name);
    members.push_back({"state_topic", jsonString(topics.state())});
    members.push_back({"value_template", jsonString(kind.valueTemplate)});
    members.push_back({"device_class", jsonString(kind.object)});
    members.push_back({"unit_of_measurement", jsonString(kind.unit)});
    members.push_back({"state_class", jsonString("measurement")});
    configs.push_back({topicFor("sensor", kind.object), object(members)});
  }
  // Only the fixed record says how the outputs stand; the other layout's switches show what
  // was last asked for and confirmed as sent.
  const bool assumed = layout != Layout::Orvane;
  for (unsigned output = 1; output <= kOutputCount; ++output) {
    const std::string objectName = "output" + std::to_string(output);
    std::vector<Member> members = common(objectName, "Output " + std::to_string(output));
    members.push_back({"command_topic", jsonString(topics.outputCommand(output))});
    members.push_back({"state_topic", jsonString(topics.outputState(output))});
    members.push_back({"payload_on", jsonString(kOnPayload)});
    members.push_back({"payload_off", jsonString(kOffPayload)});
    members.push_back({"state_on", jsonString(kOnPayload)});
    members.push_back({"state_off", jsonString(kOffPayload)});
    members.push_back({"device_class", jsonString("switch")});
    members.push_back({"optimistic", assumed ? "true" : "false"});
    members.push_back({"qos", "1"});
    configs.push_back({topicFor("switch", objectName), object(members)});
  }
  return configs;
}

}  // namespace orvane::monitor
