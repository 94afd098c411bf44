// The one table of settings, as both inputs and --help read it.
#include "option_table.h"

#include <gtest/gtest.h>

#include <map>

#include "command_line.h"
#include "config_file.h"

namespace orvane::monitor {
namespace {

std::string sectionName(Section section) {
  switch (section) {
    case Section::Mqtt:
      return "mqtt";
    case Section::HomeAssistant:
      return "home_assistant";
    case Section::Bluetooth:
      return "bluetooth";
    case Section::Node:
      return "nodes[0]";
    case Section::Http:
      return "http";
    case Section::None:
      break;
  }
  return "";
}

// A config file with `key: value` in its section, and what else it needs to be read.
std::string configWith(const OptionRow& row, const std::string& value) {
  const std::string setting = std::string(row.key) + ": '" + value + "'";
  std::string text;
  if (row.section == Section::Mqtt) {
    text += std::string("mqtt:\n  ") + (row.key == "url" ? "" : "url: mqtt://broker\n  ") +
            setting + "\n";
  }
  if (row.section == Section::HomeAssistant) {
    text += "mqtt:\n  url: mqtt://broker\nhome_assistant:\n  " + setting + "\n";
  }
  if (row.section == Section::Http) {
    text += std::string("http:\n  ") + (row.key == "listen" ? "" : "listen: 127.0.0.1:0\n  ") +
            setting + "\n";
  }
  text += "nodes:\n  - ";
  if (row.key != "id") text += "id: a\n    ";
  if (row.key != "link") text += "link: /dev/rfcomm0\n    ";
  if (row.section == Section::Node) text += setting + "\n";
  return text;
}

// The fault after the setting's name, as one input tells it.
std::string faultAfter(const std::string& message, const std::string& name) {
  const size_t at = message.find(name + ": ");
  if (at == std::string::npos) return "(no '" + name + ": ' in \"" + message + "\")";
  return message.substr(at + name.size() + 2);
}

// Every setting that both the command line and the config file take says the same of the same
// bad value; a new setting without a case here fails, so none is left out.
TEST(OptionTable, BothInputsRefuseABadValueWithTheSameMessage) {
  const std::map<std::string_view, std::string> badValues = {
      {"--node-id", "kitchen 2"},  {"--node-address", "98-D3-31-FB-12-34"},
      {"--layout", "orvane"},      {"--baud", "12345"},
      {"--interval", "soon"},      {"--csv", ""},
      {"--mqtt", "http://broker"}, {"--mqtt-password-file", ""},
      {"--mqtt-ca", ""},           {"--ha-prefix", "ha/#"},
      {"--http", "8080"},          {"--http-token-file", ""},
      {"--http-history", "0"},     {"--http-name", "evil.example:80"},
  };
  for (const OptionRow& row : optionTable()) {
    if (row.flag.empty() || row.key.empty() || row.valueName.empty()) continue;
    SCOPED_TRACE(row.flag);
    const auto bad = badValues.find(row.flag);
    ASSERT_NE(bad, badValues.end()) << "no bad value for a setting of both inputs";
    std::vector<std::string_view> arguments = {"/dev/rfcomm0", row.flag, bad->second};
    if (row.section == Section::Mqtt || row.section == Section::HomeAssistant) {
      if (row.flag != "--mqtt") arguments.insert(arguments.end(), {"--mqtt", "mqtt://broker"});
    }
    if (row.section == Section::Http && row.flag != "--http") {
      arguments.insert(arguments.end(), {"--http", "127.0.0.1:0"});
    }
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    ASSERT_FALSE(parsed.configuration);
    const auto loaded = parseConfig(configWith(row, bad->second), "house.yaml");
    ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
    const std::string& fromFile = std::get<std::string>(loaded);

    EXPECT_TRUE(parsed.error.starts_with(std::string(row.flag) + ": ")) << parsed.error;
    const std::string key = sectionName(row.section) + "." + std::string(row.key);
    EXPECT_EQ(faultAfter(parsed.error, std::string(row.flag)), faultAfter(fromFile, key))
        << parsed.error << "\n"
        << fromFile;
  }
}

TEST(OptionTable, HelpListsEveryOptionOfTheCommandLine) {
  const std::string usage = usageText();
  for (const OptionRow& row : optionTable()) {
    if (row.flag.empty()) continue;
    std::string entry = "  " + std::string(row.flag);
    if (!row.valueName.empty()) entry += " " + std::string(row.valueName);
    EXPECT_NE(usage.find("\n" + entry + " "), std::string::npos) << row.flag;
  }
  for (size_t start = 0, end; start < usage.size(); start = end + 1) {
    end = usage.find('\n', start);
    EXPECT_LE(end - start, 92u) << usage.substr(start, end - start);
  }
}

// The layout's own names, and the images' names for their layouts, which users wrote before.
TEST(OptionTable, ALayoutIsGivenByItsNameOrByItsImagesName) {
  const struct {
    std::string_view name;
    RecordLayout layout;
  } cases[] = {
      {"FixedFieldsWithOutputs", RecordLayout::FixedFieldsWithOutputs},
      {"NumbersRunTogether", RecordLayout::NumbersRunTogether},
      {"Orvane", RecordLayout::FixedFieldsWithOutputs},
      {"Orvane_I2C1", RecordLayout::NumbersRunTogether},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parseCommandLine({"tcp://h:1", "--layout", c.name});
    ASSERT_TRUE(parsed.configuration) << c.name << ": " << parsed.error;
    EXPECT_EQ(parsed.configuration->nodes.at(0).node.layout, c.layout) << c.name;
  }
  for (const RecordLayout layout : protocol::kRecordLayouts) {
    EXPECT_EQ(protocol::recordLayoutNamed(protocol::recordLayoutName(layout)), layout);
  }
}

}  // namespace
}  // namespace orvane::monitor
