// Every setting of the monitor, once: its flag, where it stands in the config file, what its
// value looks like, its help, and the check and the field its value goes through. The command
// line, the config file and --help all read this one table, so an option's check and its
// message are written once and both inputs say the same of the same fault.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "configuration.h"
#include "mqtt_settings.h"
#include "node_description.h"
#include "run_settings.h"
#include "web/web_settings.h"

namespace orvane::monitor {

// What the settings say, as given, each value checked on its own; the checks that span
// several settings come once all are known.
struct Given {
  NodeDescription node;
  RunSettings run;
  std::optional<std::string> topicPrefix;
  BrokerArguments broker;
  WebArguments web;
  std::optional<std::string> configFile;
  bool checkConfig = false;
  unsigned bluetoothLinks = kMaxBluetoothLinks;
};

// Where a setting stands in the config file.
enum class Section { None, Mqtt, HomeAssistant, Bluetooth, Node, Http };

// Takes one value into its field; what is wrong with it otherwise, worded to follow the
// setting's name and ": " ("seconds from 0.01 to 86400, not '0'").
using TakeValue = std::optional<std::string> (*)(std::string_view value, Given& given);

struct OptionRow {
  std::string_view flag;  // "--interval"; empty: the config file only
  Section section;
  std::string_view key;        // "interval" in its section; empty: the command line only
  std::string_view valueName;  // "SECONDS"; empty: a switch, given or not
  std::string_view help;       // empty: not listed by --help
  TakeValue take;
  bool repeatable = false;
  bool positional = false;  // the command line's one word that is no option
};

std::span<const OptionRow> optionTable();

// A switch has no value on the command line; in the config file it is true or false.
inline constexpr std::string_view kSwitchGiven = "true";

// How a refused value is told: the setting as this input names it, and the fault.
inline std::string refused(std::string_view name, const std::string& fault) {
  return std::string(name) + ": " + fault;
}

// Checks what goes together in one node's settings, and fills in what follows from them (its
// topics, the timeout's default). An error line otherwise.
std::variant<NodeSetup, std::string> nodeSetupFrom(const Given& given);

// --help, laid out from the table.
std::string usageText();

}  // namespace orvane::monitor
