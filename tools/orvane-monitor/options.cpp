#include "options.h"

#include <charconv>
#include <cmath>

#include "mqtt_topics.h"
#include "node_commands.h"

namespace orvane::monitor {

const char* const kUsage =
    R"(usage: orvane-monitor NODE [options]

Polls an Orvane node for measurement records and prints one reading a line.

NODE is tcp://HOST:PORT (a virtual node, or a TCP bridge to a real one) or the path of a
serial device bound to the node's Bluetooth serial port (e.g. /dev/rfcomm0).

options:
  --interval SECONDS    time between readings (default 2)
  --count N             stop after N readings; 0 only switches outputs (default: run until
                        interrupted)
  --timeout SECONDS     give up (status 1) when a reading or a switch takes longer than this
                        (default 30 with --count; without --count: keep trying)
  --layout NAME         record layout: Orvane or Orvane_I2C1 (default: told by each record)
  --json                print one JSON object a line
  --csv FILE            also append every reading to FILE (header written to a new file);
                        "-" writes the CSV to standard output instead of the readings
  --set OUTPUT=on|off   switch output 1, 2 or 3 once before polling; may be repeated, sent
                        in the order given
  --baud RATE           serial devices only: line speed (default 115200)
  --mqtt URL            also bridge the node to an MQTT broker:
                        mqtt://[USER@]HOST[:PORT], or mqtts://... for TLS; switch commands
                        (PREFIX/output/N/set: ON or OFF) go to the node at most once a
                        second per output, the latest winning, and are not readings; a
                        command the broker kept retained is old and never carried out
  --mqtt-password-file FILE  the broker password: the first line of FILE (or set
                        ORVANE_MQTT_PASSWORD; a password in the URL is visible in ps)
  --mqtt-ca FILE        mqtts only: the CA certificate(s) to trust (default: the system's)
  --mqtt-prefix PREFIX  topics under PREFIX (default orvane/<node id>)
  --ha-discovery        publish Home Assistant discovery configs (prefix homeassistant)
  --help                print this text
  --version             print the program's name and version

exit status: 0 done (the count reached, or an endless run stopped by a signal), 1 not done
(no reading in time, node unreachable, a switch not confirmed), 2 bad arguments or log file
)";

namespace {

constexpr std::string_view kTcpScheme = "tcp://";
constexpr double kMaxSeconds = 24.0 * 60 * 60;

constexpr unsigned kBaudRates[] = {1200,   2400,    4800,    9600,    19200,   38400,
                                   57600,  115200,  230400,  460800,  500000,  576000,
                                   921600, 1000000, 1500000, 2000000, 3000000, 4000000};

template <typename T>
std::optional<T> parseWhole(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<double> parseSeconds(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// "N=on" or "N=off" to the command byte the node switches output N with.
std::optional<char> parseSwitch(std::string_view text) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  const std::optional<unsigned> output = parseWhole<unsigned>(text.substr(0, equals));
  if (!output || *output < 1 || *output > kOutputCount) return std::nullopt;
  const std::string_view state = text.substr(equals + 1);
  if (state != "on" && state != "off") return std::nullopt;
  return switchCommand({*output, state == "on"});
}

ParsedCommandLine fail(std::string message) {
  ParsedCommandLine result;
  result.error = std::move(message);
  return result;
}

}  // namespace

std::variant<NodeAddress, std::string> parseNodeAddress(std::string_view text) {
  if (text.empty()) return std::string("the node address is empty");
  const size_t scheme = text.find("://");
  if (scheme != std::string_view::npos && !text.starts_with(kTcpScheme)) {
    return "unknown node address '" + std::string(text) +
           "' (give tcp://HOST:PORT or a serial device path)";
  }
  if (!text.starts_with(kTcpScheme)) return SerialDevice{std::string(text)};

  const std::string_view rest = text.substr(kTcpScheme.size());
  const std::string bad = "bad node address '" + std::string(text) + "' (expected tcp://HOST:PORT)";
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return bad;
    }
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return bad;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return bad;
  }
  const std::optional<unsigned> portNumber = parseWhole<unsigned>(port);
  if (host.empty() || host.find('/') != std::string_view::npos || !portNumber || *portNumber == 0 ||
      *portNumber > 65535) {
    return bad;
  }
  return TcpAddress{std::string(host), std::string(port)};
}

ParsedCommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
  Options options;
  std::optional<std::string_view> node;
  bool intervalGiven = false;
  bool layoutGiven = false;
  bool baudGiven = false;
  bool countGiven = false;
  bool timeoutGiven = false;
  MqttArguments mqtt;

  for (std::string_view argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      ParsedCommandLine result;
      result.help = true;
      return result;
    }
    if (argument == "--version") {
      ParsedCommandLine result;
      result.version = true;
      return result;
    }
  }

  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string_view argument = arguments[i];
    if (!argument.starts_with('-')) {
      if (node) {
        return fail("more than one node given ('" + std::string(*node) + "', '" +
                    std::string(argument) + "')");
      }
      node = argument;
      continue;
    }
    if (!argument.starts_with("--")) return fail("unknown option '" + std::string(argument) + "'");

    // --name VALUE or --name=VALUE
    std::string_view name = argument;
    std::optional<std::string_view> inlineValue;
    if (const size_t equals = argument.find('='); equals != std::string_view::npos) {
      name = argument.substr(0, equals);
      inlineValue = argument.substr(equals + 1);
    }
    if (name == "--json") {
      if (inlineValue) return fail("--json takes no value");
      options.json = true;
      continue;
    }
    if (name == kHaDiscoveryOption) {
      if (inlineValue) return fail("--ha-discovery takes no value");
      mqtt.haDiscovery = true;
      continue;
    }
    const bool takesValue = name == "--interval" || name == "--count" || name == "--layout" ||
                            name == "--csv" || name == "--set" || name == "--baud" ||
                            name == "--timeout" || isMqttValueOption(name);
    if (!takesValue) return fail("unknown option '" + std::string(name) + "'");
    std::string_view value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < arguments.size()) {
      value = arguments[++i];
    } else {
      return fail(std::string(name) + " needs a value");
    }
    const auto once = [&](bool& given) {
      const bool repeated = given;
      given = true;
      return !repeated;
    };

    if (isMqttValueOption(name)) {
      if (auto error = takeMqttOption(mqtt, name, value)) return fail(*error);
    } else if (name == "--interval") {
      if (!once(intervalGiven)) return fail("--interval given twice");
      const std::optional<double> seconds = parseSeconds(value);
      if (!seconds || *seconds <= 0 || *seconds > kMaxSeconds) {
        return fail("--interval wants seconds above 0 and at most 86400, not '" +
                    std::string(value) + "'");
      }
      options.intervalSeconds = *seconds;
    } else if (name == "--count") {
      if (!once(countGiven)) return fail("--count given twice");
      const std::optional<unsigned long> count = parseWhole<unsigned long>(value);
      if (!count) {
        return fail("--count wants a whole number of readings, not '" + std::string(value) + "'");
      }
      options.count = *count;
    } else if (name == "--timeout") {
      if (!once(timeoutGiven)) return fail("--timeout given twice");
      const std::optional<double> seconds = parseSeconds(value);
      if (!seconds || *seconds <= 0 || *seconds > kMaxSeconds) {
        return fail("--timeout wants seconds above 0 and at most 86400, not '" +
                    std::string(value) + "'");
      }
      options.timeoutSeconds = *seconds;
    } else if (name == "--layout") {
      if (!once(layoutGiven)) return fail("--layout given twice");
      options.layout = layoutFromName(value);
      if (!options.layout) {
        return fail("--layout is Orvane or Orvane_I2C1, not '" + std::string(value) + "'");
      }
    } else if (name == "--csv") {
      if (options.csvPath) return fail("--csv given twice");
      if (value.empty()) return fail("--csv needs a file name");
      options.csvPath = std::string(value);
    } else if (name == "--set") {
      const std::optional<char> command = parseSwitch(value);
      if (!command) {
        return fail("--set wants OUTPUT=on or OUTPUT=off with OUTPUT 1, 2 or 3, not '" +
                    std::string(value) + "'");
      }
      options.switchCommands += *command;
    } else if (name == "--baud") {
      if (!once(baudGiven)) return fail("--baud given twice");
      const std::optional<unsigned> baud = parseWhole<unsigned>(value);
      bool known = false;
      for (unsigned rate : kBaudRates) known = known || (baud && *baud == rate);
      if (!known)
        return fail("--baud " + std::string(value) +
                    " is not a line speed this "
                    "program can set (e.g. 9600, 115200, 921600)");
      options.baud = *baud;
    }
  }

  if (!node) return fail("no node given (tcp://HOST:PORT or a serial device path)");
  auto address = parseNodeAddress(*node);
  if (const std::string* error = std::get_if<std::string>(&address)) return fail(*error);
  options.node = std::string(*node);
  options.address = std::get<NodeAddress>(address);
  if (baudGiven && std::holds_alternative<TcpAddress>(options.address)) {
    return fail("--baud applies to serial devices only, not to " + options.node);
  }
  auto mqttSettings = mqttSettingsFrom(mqtt, nodeIdFor(options.address));
  if (const std::string* error = std::get_if<std::string>(&mqttSettings)) return fail(*error);
  options.mqtt = std::get<std::optional<MqttSettings>>(std::move(mqttSettings));

  if (options.json && options.csvPath == kStandardOutput) {
    return fail("--json and --csv - both write to standard output; choose one");
  }
  if (!timeoutGiven && options.count) options.timeoutSeconds = kDefaultTimeoutSeconds;

  ParsedCommandLine result;
  result.options = std::move(options);
  return result;
}

}  // namespace orvane::monitor
