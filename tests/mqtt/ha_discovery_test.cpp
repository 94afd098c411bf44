// The discovery configs checked against the rules Home Assistant reads them by, for both
// record layouts, and their templates rendered by Jinja2 as Home Assistant renders them.
#include "ha_discovery.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <set>

#include "orvane_version.h"

namespace orvane::monitor {
namespace {

using nlohmann::json;

DiscoveredNode kitchen() {
  return {"homeassistant",
          MqttTopics{"orvane/kitchen"},
          "orvane/bridge/house",
          "Kitchen-2",
          "Orvane kitchen",
          "98:d3:31:fb:12:34",
          2.0};
}

json parsed(const RetainedMessage& config) {
  // The false turns exceptions off: bad JSON comes back as a discarded value, and the failure
  // message can then show the payload.
  json value = json::parse(config.payload, nullptr, false);
  EXPECT_FALSE(value.is_discarded()) << config.payload;
  return value;
}

// "homeassistant/sensor/Kitchen-2/temperature/config" as its component and object.
std::pair<std::string, std::string> componentAndObject(const std::string& topic) {
  // The component lies between the first and second slash, the object between the third and
  // fourth. This holds only for a discovery prefix without a slash; "house/ha" would shift each
  // part by one.
  const size_t first = topic.find('/');
  const size_t second = topic.find('/', first + 1);
  const size_t third = topic.find('/', second + 1);
  const size_t fourth = topic.find('/', third + 1);
  return {topic.substr(first + 1, second - first - 1), topic.substr(third + 1, fourth - third - 1)};
}

TEST(HaDiscovery, EveryConfigFollowsTheRulesForBothLayouts) {
  const DiscoveredNode node = kitchen();
  for (const RecordLayout layout : protocol::kRecordLayouts) {
    SCOPED_TRACE(protocol::recordLayoutName(layout));
    const std::vector<RetainedMessage> configs = discoveryConfigs(node, layout);
    std::multiset<std::string> components;
    for (const RetainedMessage& message : configs) {
      SCOPED_TRACE(message.topic);
      const json config = parsed(message);
      const auto [component, object] = componentAndObject(message.topic);
      components.insert(component);
      EXPECT_EQ(message.topic, "homeassistant/" + component + "/Kitchen-2/" + object + "/config");
      EXPECT_FALSE(config.contains("object_id"));
      EXPECT_EQ(config["unique_id"], "orvane_Kitchen-2_" + object);
      // An entity id is lower case, with its domain.
      EXPECT_EQ(config["default_entity_id"], component + ".orvane_kitchen_2_" + object);
      EXPECT_EQ(config["origin"], json({{"name", "orvane-monitor"},
                                        {"sw_version", ORVANE_VERSION},
                                        {"support_url", config["origin"]["support_url"]}}));
      EXPECT_TRUE(config["origin"]["support_url"].get<std::string>().starts_with("https://"));
      const json& device = config["device"];
      EXPECT_EQ(device["identifiers"], json::array({"orvane_Kitchen-2"}));
      EXPECT_EQ(device["connections"], json::parse(R"([["bluetooth","98:d3:31:fb:12:34"]])"));
      EXPECT_EQ(device["serial_number"], "98:D3:31:FB:12:34");
      EXPECT_EQ(device["name"], "Orvane kitchen");
      // The node reports no firmware version, so the device claims none.
      EXPECT_FALSE(device.contains("sw_version"));
      EXPECT_EQ(config["availability_mode"], "all");
      EXPECT_FALSE(config.contains("availability_topic"));
      // The process's availability, which all its nodes share.
      const json bridge = {{"topic", "orvane/bridge/house"},
                           {"payload_available", "online"},
                           {"payload_not_available", "offline"}};
      json both = json::array({bridge, bridge});
      both[1]["topic"] = "orvane/kitchen/availability";
      const bool diagnostic = config.contains("entity_category");
      if (diagnostic) {
        EXPECT_EQ(config["entity_category"], "diagnostic");
        EXPECT_EQ(config["enabled_by_default"], false);
        // Still there to tell when the node was last heard of while it is away.
        EXPECT_EQ(config["availability"], json::array({bridge}));
      } else {
        EXPECT_EQ(config["availability"], both);
      }
      if (component == "sensor" && !diagnostic) {
        EXPECT_EQ(config["state_class"], "measurement");
        EXPECT_EQ(config["expire_after"], 6);  // three intervals of 2 s
        EXPECT_EQ(config["json_attributes_topic"], "orvane/kitchen/state");
        EXPECT_EQ(config["state_topic"], "orvane/kitchen/state");
        EXPECT_FALSE(config.contains("suggested_display_precision"));
      }
      if (component == "switch") {
        EXPECT_EQ(config["optimistic"], !protocol::recordShowsOutputs(layout));
        EXPECT_FALSE(config.contains("expire_after"));
      }
    }
    EXPECT_EQ(components.count("sensor"), 4u);  // three readings and the last one's time
    EXPECT_EQ(components.count("binary_sensor"), 1u);
    EXPECT_EQ(components.count("switch"), 3u);

    // Retiring the node empties every topic it can have had.
    std::vector<std::string> all = discoveryTopics(node);
    for (const RetainedMessage& message : configs) {
      EXPECT_NE(std::find(all.begin(), all.end(), message.topic), all.end()) << message.topic;
    }
  }
}

TEST(HaDiscovery, WithoutABluetoothAddressTheDeviceHasOnlyItsIdentifier) {
  DiscoveredNode node = kitchen();
  node.bluetoothAddress.reset();
  node.intervalSeconds = 0.2;
  for (const RetainedMessage& message :
       discoveryConfigs(node, RecordLayout::FixedFieldsWithOutputs)) {
    const json config = parsed(message);
    EXPECT_FALSE(config["device"].contains("connections"));
    EXPECT_FALSE(config["device"].contains("serial_number"));
    if (config.contains("expire_after")) {
      EXPECT_EQ(config["expire_after"], 1);
    }
  }
}

TEST(HaDiscovery, ConfigsStayValidJsonWhateverTheNodeIsCalled) {
  DiscoveredNode node = kitchen();
  // Not UTF-8 either: a serial device's name can be any bytes.
  node.deviceName = "Orvane \"odd\" \\ name\t\x01 \xff";
  for (const RecordLayout layout : protocol::kRecordLayouts) {
    for (const RetainedMessage& message : discoveryConfigs(node, layout)) {
      const json config = parsed(message);
      EXPECT_TRUE(
          config["device"]["name"].get<std::string>().starts_with("Orvane \"odd\" \\ name\t\x01"));
    }
  }
}

// Renders TEMPLATE with `value_json` as Home Assistant does (Jinja2).
std::string rendered(const std::string& templateText, const std::string& valueJson) {
  // sys.stdout.write adds no newline, unlike print, so callers can compare the result exactly.
  const std::string script =
      "import jinja2,json,sys\n"
      "t=jinja2.Environment().from_string(sys.argv[1])\n"
      "sys.stdout.write(t.render(value_json=json.loads(sys.argv[2])))\n";
  ::setenv("ORVANE_RENDER", script.c_str(), 1);
  ::setenv("ORVANE_TEMPLATE", templateText.c_str(), 1);
  ::setenv("ORVANE_VALUE", valueJson.c_str(), 1);
  // The script, template and value travel in environment variables because the shell does not
  // parse an expanded, double-quoted variable again; quotes and braces in a template arrive
  // unchanged. Errors are merged into the output so that a Python traceback shows up in the
  // failure message.
  std::FILE* pipe =
      ::popen("python3 -c \"$ORVANE_RENDER\" \"$ORVANE_TEMPLATE\" \"$ORVANE_VALUE\" 2>&1", "r");
  std::string output;
  char buffer[4096];
  size_t got;
  while (pipe && (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  // pclose waits for Python and returns its exit status, so a template that raises an error, or a
  // missing jinja2, fails the test here.
  if (!pipe || ::pclose(pipe) != 0)
    ADD_FAILURE() << "cannot render " << templateText << ": " << output;
  return output;
}

std::string templateOf(RecordLayout layout, const std::string& object, const char* key) {
  for (const RetainedMessage& message : discoveryConfigs(kitchen(), layout)) {
    if (componentAndObject(message.topic).second == object) {
      return parsed(message)[key].get<std::string>();
    }
  }
  ADD_FAILURE() << "no " << object;
  return {};
}

// A value the record could not carry whole reaches Home Assistant as unknown ("None"), never
// as the digits that survived; the cut flags come along as attributes.
TEST(HaDiscovery, CutAndMissingValuesRenderAsUnknown) {
  const std::string cutState =
      R"({"time":"2026-12-21T09:30:00.250Z","temperature_c":-12,"humidity_pct":100,)"
      R"("pressure_pa":101300,"outputs":[0,0,0],"cut":["temperature","humidity"],"sensor":true})";
  const std::string wholeState =
      R"({"time":"2026-12-21T09:30:00.250Z","temperature_c":21.5,"humidity_pct":45.1,)"
      R"("pressure_pa":101325.4,"outputs":null,"cut":[],"sensor":true})";
  const std::string noSensor =
      R"({"time":"2026-12-21T09:30:00.250Z","temperature_c":null,"humidity_pct":null,)"
      R"("pressure_pa":null,"outputs":[0,0,0],"cut":[],"sensor":false})";
  const struct {
    RecordLayout layout;
    const char* object;
    const std::string& state;
    const char* shown;
  } cases[] = {
      {RecordLayout::FixedFieldsWithOutputs, "temperature", cutState, "None"},
      {RecordLayout::FixedFieldsWithOutputs, "humidity", cutState, "None"},
      {RecordLayout::FixedFieldsWithOutputs, "pressure", cutState, "1013"},
      {RecordLayout::NumbersRunTogether, "temperature", wholeState, "21.5"},
      {RecordLayout::NumbersRunTogether, "humidity", wholeState, "45.1"},
      {RecordLayout::NumbersRunTogether, "pressure", wholeState, "101325.4"},
      {RecordLayout::FixedFieldsWithOutputs, "temperature", noSensor, "None"},
      {RecordLayout::FixedFieldsWithOutputs, "pressure", noSensor, "None"},
      {RecordLayout::NumbersRunTogether, "pressure", noSensor, "None"},
      {RecordLayout::FixedFieldsWithOutputs, "last_reading", cutState, "2026-12-21T09:30:00.250Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(protocol::recordLayoutName(c.layout)) + " " + c.object + " " +
                 c.state);
    EXPECT_EQ(rendered(templateOf(c.layout, c.object, "value_template"), c.state), c.shown);
  }
  const json attributes =
      json::parse(rendered(templateOf(RecordLayout::FixedFieldsWithOutputs, "temperature",
                                      "json_attributes_template"),
                           cutState),
                  nullptr, false);
  EXPECT_EQ(attributes, json::parse(R"({"cut":["temperature","humidity"],"sensor":true})"));
}

}  // namespace
}  // namespace orvane::monitor
