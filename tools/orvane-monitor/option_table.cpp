#include "option_table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "node_commands.h"
#include "node_identity.h"
#include "shown_value.h"
#include "value_parts.h"

namespace orvane::monitor {
namespace {

using Fault = std::optional<std::string>;

// A day: longer waits are a mistake, not a plan.
constexpr double kMaxSeconds = 24.0 * 60 * 60;

constexpr unsigned kBaudRates[] = {1200,   2400,    4800,    9600,    19200,   38400,
                                   57600,  115200,  230400,  460800,  500000,  576000,
                                   921600, 1000000, 1500000, 2000000, 3000000, 4000000};

// The names the node's images go by, which users knew the layouts by before.
constexpr struct {
  std::string_view image;
  RecordLayout layout;
} kImageNames[] = {{"Orvane", RecordLayout::FixedFieldsWithOutputs},
                   {"Orvane_I2C1", RecordLayout::NumbersRunTogether}};

std::string notThis(std::string_view wanted, std::string_view value) {
  return std::string(wanted) + ", not '" + shownValue(value) + "'";
}

// The shortest time between readings: the sensor takes about as long to measure, and a
// shorter one only floods the link, the log and the broker.
constexpr double kMinIntervalSeconds = 0.01;
// The longest name Home Assistant is given for a device.
constexpr size_t kMaxDeviceNameBytes = 100;

// Seconds above 0 (or at least `least`) and at most `most`, into a double or an optional one.
template <typename Into>
Fault seconds(std::string_view text, double least, double most, Into& into) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      value <= 0 || value < least || value > most) {
    char limits[64];
    if (least > 0) {
      std::snprintf(limits, sizeof limits, "seconds from %g to %g", least, most);
    } else {
      std::snprintf(limits, sizeof limits, "seconds above 0 and at most %g", most);
    }
    return notThis(limits, text);
  }
  into = value;
  return std::nullopt;
}

Fault text(std::string_view value, std::string_view what, std::optional<std::string>& into) {
  if (value.empty()) return notThis(what, value);
  into = std::string(value);
  return std::nullopt;
}

Fault topicPrefix(std::string_view value, std::optional<std::string>& into) {
  if (!validTopicPrefix(value)) {
    return "'" + shownValue(value) + "' is no topic prefix (" + std::string(kTopicPrefixRule) + ")";
  }
  into = std::string(value);
  return std::nullopt;
}

Fault onOrOff(std::string_view value, bool& into) {
  if (value != "true" && value != "false") return notThis("true or false", value);
  into = value == "true";
  return std::nullopt;
}

Fault link(std::string_view value, Given& given) {
  auto address = parseNodeAddress(value);
  if (const std::string* fault = std::get_if<std::string>(&address)) return *fault;
  given.node.link = std::string(value);
  given.node.address = std::get<NodeAddress>(address);
  return std::nullopt;
}

// Shown by Home Assistant and put in every discovery config: a name to read, on one line.
Fault deviceName(std::string_view value, Given& given) {
  const bool blank = value.find_first_not_of(" \t") == std::string_view::npos;
  const bool control = std::any_of(value.begin(), value.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  if (blank || control || !validUtf8(value) || value.size() > kMaxDeviceNameBytes) {
    return notThis("the device's name: UTF-8 text of one line, not blank, at most " +
                       std::to_string(kMaxDeviceNameBytes) + " bytes",
                   value);
  }
  given.node.deviceName = std::string(value);
  return std::nullopt;
}

Fault layout(std::string_view value, Given& given) {
  given.node.layout = protocol::recordLayoutNamed(value);
  for (const auto& alias : kImageNames) {
    if (alias.image == value) given.node.layout = alias.layout;
  }
  if (given.node.layout) return std::nullopt;
  std::string names;
  for (const RecordLayout known : protocol::kRecordLayouts) {
    names += (names.empty() ? "" : " or ") + std::string(protocol::recordLayoutName(known));
  }
  std::string images;
  for (const auto& alias : kImageNames) {
    images += (images.empty() ? "" : ", ") + std::string(alias.image);
  }
  return notThis(names + " (or the images' names " + images + ")", value);
}

Fault baud(std::string_view value, Given& given) {
  const std::optional<unsigned> rate = wholeNumber<unsigned>(value);
  for (const unsigned known : kBaudRates) {
    if (rate == known) {
      given.node.baud = known;
      given.node.baudGiven = true;
      return std::nullopt;
    }
  }
  return notThis("a line speed this program can set (e.g. 9600, 115200, 921600)", value);
}

// "N=on" or "N=off": the command byte the node switches output N with.
Fault switchOutput(std::string_view value, Given& given) {
  const size_t equals = value.find('=');
  const std::optional<unsigned> output = equals == std::string_view::npos
                                             ? std::nullopt
                                             : wholeNumber<unsigned>(value.substr(0, equals));
  const std::string_view state =
      equals == std::string_view::npos ? std::string_view() : value.substr(equals + 1);
  if (!output || *output < 1 || *output > kOutputCount || (state != "on" && state != "off")) {
    return notThis("OUTPUT=on or OUTPUT=off with OUTPUT 1, 2 or 3", value);
  }
  given.run.switchCommands += switchCommand({*output, state == "on"});
  return std::nullopt;
}

Fault count(std::string_view value, Given& given) {
  given.run.count = wholeNumber<unsigned long>(value);
  if (!given.run.count) return notThis("a whole number of readings", value);
  return std::nullopt;
}

Fault nodeId(std::string_view value, Given& given) {
  if (!validNodeId(value)) {
    return notThis(
        "letters, digits, '_' and '-' (at most " + std::to_string(kMaxNodeIdLength) + ")", value);
  }
  given.node.nodeId = std::string(value);
  return std::nullopt;
}

Fault bluetoothAddress(std::string_view value, Given& given) {
  given.node.bluetoothAddress = parseBluetoothAddress(value);
  if (!given.node.bluetoothAddress) {
    return notThis("the node's Bluetooth address as XX:XX:XX:XX:XX:XX", value);
  }
  return std::nullopt;
}

Fault bluetoothLinks(std::string_view value, Given& given) {
  const std::optional<unsigned> links = wholeNumber<unsigned>(value);
  if (!links || *links < 1 || *links > kMaxBluetoothLinks) {
    return notThis(
        "how many links the adapter keeps at once, 1 to " + std::to_string(kMaxBluetoothLinks),
        value);
  }
  given.bluetoothLinks = *links;
  return std::nullopt;
}

Fault brokerUrl(std::string_view value, Given& given) {
  auto parsed = parseMqttUrl(value);
  if (const std::string* fault = std::get_if<std::string>(&parsed)) return *fault;
  given.broker.broker = std::get<MqttBroker>(parsed);
  return std::nullopt;
}

// The rows in the order --help lists them: what the node is, what a run does with it, the
// broker and Home Assistant, the program itself.
constexpr OptionRow kRows[] = {
    {"", Section::Node, "link", "NODE", "", link, false, true},
    {"--node-id", Section::Node, "id", "ID",
     "the node's name in topics and Home Assistant: letters, digits, '_' and '-' (default: from "
     "--node-address, else from NODE's path)",
     nodeId},
    {"--node-address", Section::Node, "address", "XX:XX:XX:XX:XX:XX",
     "the node's Bluetooth address (the device's connection and serial number in Home "
     "Assistant); bt:// gives it already",
     bluetoothAddress},
    {"", Section::Node, "name", "NAME", "", deviceName},
    {"--layout", Section::Node, "layout", "NAME",
     "record layout: FixedFieldsWithOutputs or NumbersRunTogether, or an image's name (Orvane, "
     "Orvane_I2C1) for its layout (default: told by each record)",
     layout},
    {"--baud", Section::Node, "baud", "RATE", "serial devices only: line speed (default 115200)",
     baud},
    {"--interval", Section::Node, "interval", "SECONDS", "time between readings (default 2)",
     [](std::string_view v, Given& g) {
       return seconds(v, kMinIntervalSeconds, kMaxSeconds, g.run.intervalSeconds);
     }},
    {"--count", Section::None, "", "N",
     "stop after N readings; 0 only switches outputs (default: run until interrupted)", count},
    {"--timeout", Section::None, "", "SECONDS",
     "give up (status 1) when a reading or a switch takes longer than this (default 30 with "
     "--count; without --count: keep trying)",
     [](std::string_view v, Given& g) { return seconds(v, 0, kMaxSeconds, g.run.timeoutSeconds); }},
    {"--json", Section::None, "", "", "print one JSON object a line",
     [](std::string_view v, Given& g) { return onOrOff(v, g.run.json); }},
    {"--csv", Section::Node, "csv", "FILE",
     "also append every reading to FILE (header written to a new file); \"-\" writes the CSV to "
     "standard output instead of the readings",
     [](std::string_view v, Given& g) { return text(v, "a file name", g.run.csvPath); }},
    {"--set", Section::None, "", "OUTPUT=on|off",
     "switch output 1, 2 or 3 once before polling; may be repeated, sent in the order given",
     switchOutput, true},
    {"--mqtt", Section::Mqtt, "url", "URL",
     "also bridge the node to an MQTT broker: mqtt://[USER@]HOST[:PORT], or mqtts://... for TLS; "
     "switch commands (PREFIX/output/N/set: ON or OFF) go to the node at most once a second per "
     "output, the latest winning, and are not readings; a command the broker kept retained is "
     "old and never carried out",
     brokerUrl},
    {"--mqtt-password-file", Section::Mqtt, "password_file", "FILE",
     "the broker password: the first line of FILE (or set ORVANE_MQTT_PASSWORD; a password in "
     "the URL is visible in ps)",
     [](std::string_view v, Given& g) { return text(v, "a file name", g.broker.passwordFile); }},
    {"--mqtt-ca", Section::Mqtt, "ca", "FILE",
     "mqtts only: the CA certificate(s) to trust, a PEM file of at most 1 MiB (default: the "
     "system's)",
     [](std::string_view v, Given& g) { return text(v, "a file name", g.broker.caFile); }},
    {"", Section::Mqtt, "bridge_topic", "TOPIC", "",
     [](std::string_view v, Given& g) { return topicPrefix(v, g.broker.bridgeTopic); }},
    {"--mqtt-prefix", Section::None, "", "PREFIX",
     "topics under PREFIX (default orvane/<node id>); UTF-8, not starting with '$'",
     [](std::string_view v, Given& g) { return topicPrefix(v, g.topicPrefix); }},
    {"--ha-discovery", Section::HomeAssistant, "discovery", "",
     "publish Home Assistant discovery configs",
     [](std::string_view v, Given& g) { return onOrOff(v, g.broker.haDiscovery); }},
    {"--ha-prefix", Section::HomeAssistant, "prefix", "PREFIX",
     "Home Assistant's discovery prefix (default homeassistant)",
     [](std::string_view v, Given& g) { return topicPrefix(v, g.broker.haPrefix); }},
    {"--restore-outputs", Section::HomeAssistant, "restore_outputs", "",
     "after the node restarts, switch its outputs back to their last published levels (default: "
     "shown as unknown until switched)",
     [](std::string_view v, Given& g) { return onOrOff(v, g.broker.restoreOutputs); }},
    {"--http", Section::Http, "listen", "ADDRESS:PORT",
     "also serve a live page, its JSON API and Prometheus metrics (/metrics) there; an address "
     "other than the loopback needs --http-token-file",
     [](std::string_view v, Given& g) { return takeListenAddress(v, g.web); }},
    {"--http-token-file", Section::Http, "token_file", "FILE",
     "the token every client must give (Authorization: Bearer TOKEN, or as the password): the "
     "first line of FILE",
     [](std::string_view v, Given& g) { return text(v, "a file name", g.web.tokenFile); }},
    {"--http-history", Section::Http, "history", "N",
     "readings kept per node for the page's plots (default 2000)",
     [](std::string_view v, Given& g) { return takeHistory(v, g.web); }},
    {"--http-name", Section::Http, "names", "NAME",
     "a host name the page is reached by, besides its addresses; may be repeated",
     [](std::string_view v, Given& g) { return takeHostNames(v, g.web); }, true},
    {"--http-read-only", Section::Http, "read_only", "",
     "the page shows the outputs but cannot switch them",
     [](std::string_view v, Given& g) { return onOrOff(v, g.web.readOnly); }},
    {"--ha-remove", Section::None, "", "",
     "take the node's configs and states off the broker, then exit (with --config: every node "
     "of FILE)",
     [](std::string_view v, Given& g) { return onOrOff(v, g.run.removeFromBroker); }},
    {"--update", Section::None, "", "FILE",
     "send the node the signed image in FILE (an image build's .update), ask it to start it on "
     "trial, then exit; a dropped link is opened again and the image goes on where it stopped",
     [](std::string_view v, Given& g) { return text(v, "a file name", g.run.updateFile); }},
    {"--config", Section::None, "", "FILE",
     "the nodes, the broker and Home Assistant from FILE instead of any other option",
     [](std::string_view v, Given& g) { return text(v, "a file name", g.configFile); }},
    {"--check-config", Section::None, "", "",
     "with --config: read FILE, say whether it is fine, exit",
     [](std::string_view v, Given& g) { return onOrOff(v, g.checkConfig); }},
    {"", Section::Bluetooth, "links", "N", "", bluetoothLinks},
    {"--help", Section::None, "", "", "print this text", nullptr},
    {"--version", Section::None, "", "", "print the program's name and version", nullptr},
};

}  // namespace

std::span<const OptionRow> optionTable() {
  return kRows;
}

std::variant<NodeSetup, std::string> nodeSetupFrom(const Given& given) {
  const RunSettings& run = given.run;
  if (given.node.baudGiven && !std::holds_alternative<SerialDevice>(given.node.address)) {
    return "--baud applies to serial devices only, not to " + given.node.link;
  }
  NodeDescription node = given.node;
  // The address a bt:// link dials is the node's identity; another one beside it would give
  // Home Assistant a device that is not the one polled.
  if (const auto* rfcomm = std::get_if<RfcommAddress>(&node.address)) {
    if (node.bluetoothAddress && *node.bluetoothAddress != rfcomm->address) {
      return "the node address " + *node.bluetoothAddress + " is not the one " + node.link +
             " reaches: leave it out, the link names the node";
    }
    node.bluetoothAddress = rfcomm->address;
  }
  if (!given.broker.broker &&
      (given.broker.anyButTheBroker() || given.topicPrefix || run.removeFromBroker)) {
    return std::string(
        "--mqtt-prefix, --mqtt-password-file, --mqtt-ca, --ha-discovery, --ha-prefix, "
        "--ha-remove and --restore-outputs need --mqtt URL");
  }
  if (run.removeFromBroker && (run.count || !run.switchCommands.empty())) {
    return std::string("--ha-remove only takes the node off the broker: no --count or --set");
  }
  if (run.updateFile &&
      (run.count || run.timeoutSeconds || !run.switchCommands.empty() || run.json || run.csvPath ||
       given.broker.broker || given.web.host || run.removeFromBroker)) {
    return std::string(
        "--update only sends an image: no --count, --timeout, --set, --json, --csv, --mqtt or "
        "--http with it");
  }
  if (run.json && run.csvPath == kStandardOutput) {
    return std::string("--json and --csv - both write to standard output; choose one");
  }
  NodeSetup setup{node, run, given.topicPrefix.value_or("orvane/" + effectiveNodeId(node))};
  if (!run.timeoutSeconds && run.count) setup.run.timeoutSeconds = kDefaultTimeoutSeconds;
  return setup;
}

}  // namespace orvane::monitor
