#include "options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <map>

#include "mqtt_topics.h"
#include "node_commands.h"
#include "node_identity.h"

namespace orvane::monitor {

// Written by hand, apart from the option tables below: an option added to kValueOptions or
// kFlagOptions, or a changed default or limit, needs its line here too.
const char* const kUsage =
    R"(usage: orvane-monitor NODE [options]
       orvane-monitor --config FILE [--check-config]

Polls an Orvane node for measurement records and prints one reading a line. With --config,
polls every node FILE lists, each on its own, and bridges them to the broker it names
(--check-config only reads FILE and says whether it is fine).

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
  --mqtt-ca FILE        mqtts only: the CA certificate(s) to trust, a PEM file of at most
                        1 MiB (default: the system's)
  --mqtt-prefix PREFIX  topics under PREFIX (default orvane/<node id>); UTF-8, not
                        starting with '$'
  --node-id ID          the node's name in topics and Home Assistant: letters, digits, '_'
                        and '-' (default: from --node-address, else from NODE's path)
  --node-address XX:XX:XX:XX:XX:XX  the node's Bluetooth address (the device's connection
                        and serial number in Home Assistant)
  --ha-discovery        publish Home Assistant discovery configs
  --ha-prefix PREFIX    Home Assistant's discovery prefix (default homeassistant)
  --ha-remove           take the node's configs and states off the broker, then exit
  --restore-outputs     after the node restarts, switch its outputs back to their last
                        published levels (default: shown as unknown until switched)
  --http ADDRESS:PORT   also serve a live page, its JSON API and Prometheus metrics
                        (/metrics) there; 127.0.0.1 unless another address is given,
                        which then needs --http-token-file
  --http-token-file FILE  the token clients must present (Authorization: Bearer, or as
                        the password); the first line of FILE
  --http-history N      readings kept per node for the page's plot (default 2000)
  --http-name NAME      a host name the page is reached by, besides its addresses;
                        repeatable
  --http-read-only      the page shows the outputs but cannot switch them
  --help                print this text
  --version             print the program's name and version

Standard output and error are never waited for: a reader that stops reading loses lines (their
number is told on standard error) but holds up neither polling nor the MQTT bridge.

exit status: 0 done (the count reached, or an endless run stopped by a signal), 1 not done
(no reading in time, node unreachable, a switch not confirmed), 2 bad arguments or log file
)";

namespace {

constexpr std::string_view kTcpScheme = "tcp://";
// One day, 86400 seconds. The messages for --interval and --timeout spell that number out, so
// change them together.
constexpr double kMaxSeconds = 24.0 * 60 * 60;

constexpr unsigned kBaudRates[] = {1200,   2400,    4800,    9600,    19200,   38400,
                                   57600,  115200,  230400,  460800,  500000,  576000,
                                   921600, 1000000, 1500000, 2000000, 3000000, 4000000};

// A number that fills the whole text, or nothing. from_chars skips no spaces, takes no '+', and
// for unsigned types no '-'; "12x" leaves end before the 'x', and a value too large for T sets ec.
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
  // from_chars also reads "inf" and "nan", which isfinite turns away. Being NaN, the latter would
  // pass the callers' range tests, as each comparison with it is false. Zero and negative numbers
  // are left for the callers to refuse.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// "N=on" or "N=off" to the command byte the node switches output N with.
std::optional<char> parseSwitch(std::string_view text) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  // In "2=on" the text before the '=' gives output 2 and the text after it must be exactly "on" or
  // "off", in lower case. An empty number, as in "=on", fails in parseWhole.
  const std::optional<unsigned> output = parseWhole<unsigned>(text.substr(0, equals));
  if (!output || *output < 1 || *output > kOutputCount) return std::nullopt;
  const std::string_view state = text.substr(equals + 1);
  if (state != "on" && state != "off") return std::nullopt;
  return switchCommand({*output, state == "on"});
}

// A result with nothing but its error set, for the many early returns of parseCommandLine.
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
    // For "[::1]:7001" the ']' is at 4 and the ':' has to follow at 5, so the host is "::1" and
    // the port starts at 6. Unlike in a broker URL, the port may not be left out.
    const size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return bad;
    }
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    // The last ':' starts the port, and a host that still holds one is refused: an IPv6 address
    // needs brackets, since "::1:7001" could be read in two ways.
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return bad;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return bad;
  }
  // The number serves the check alone; the address keeps the port as the text that was given. An
  // empty port gives no number and is refused too.
  const std::optional<unsigned> portNumber = parseWhole<unsigned>(port);
  if (host.empty() || host.find('/') != std::string_view::npos || !portNumber || *portNumber == 0 ||
      *portNumber > 65535) {
    return bad;
  }
  return TcpAddress{std::string(host), std::string(port)};
}

// The most explicit source wins: the name the user chose, then the Bluetooth address, then the
// address of the link. The last one changes when the node is reached another way, and its topics
// change with it. options.address must already be set.
std::string effectiveNodeId(const Options& options) {
  if (options.nodeId) return *options.nodeId;
  if (options.bluetoothAddress) return nodeIdFromBluetoothAddress(*options.bluetoothAddress);
  return nodeIdFor(options.address);
}

// Checks that need more than one option. Call it when address, nodeId, bluetoothAddress, count,
// switchCommands and the output choices are filled in. It may have changed options before it
// reports an error, so they should not be used then.
std::optional<std::string> completeOptions(Options& options, const MqttArguments& mqtt,
                                           bool timeoutGiven) {
  // baudGiven is needed because options.baud has a value either way and cannot tell whether the
  // user chose it.
  if (options.baudGiven && std::holds_alternative<TcpAddress>(options.address)) {
    return "--baud applies to serial devices only, not to " + options.node;
  }
  auto mqttSettings = mqttSettingsFrom(mqtt, effectiveNodeId(options));
  if (const std::string* error = std::get_if<std::string>(&mqttSettings)) return *error;
  // Still empty when no MQTT option was given, hence the test of options.mqtt before haRemove
  // below.
  options.mqtt = std::get<std::optional<MqttSettings>>(std::move(mqttSettings));
  if (options.mqtt && options.mqtt->haRemove &&
      (options.count || !options.switchCommands.empty())) {
    return std::string("--ha-remove only takes the node off the broker: no --count or --set");
  }
  if (options.json && options.csvPath == kStandardOutput) {
    return std::string("--json and --csv - both write to standard output; choose one");
  }
  // A run with --count has to end, so it gets a time limit of its own; a --timeout from the user
  // is left as it is.
  if (!timeoutGiven && options.count) options.timeoutSeconds = kDefaultTimeoutSeconds;
  return std::nullopt;
}

namespace {

// The options of the command line, as CLI11 collected them: every value as given, so that a
// repeated one and a bad one get this program's own messages.
struct Collected {
  std::vector<std::string> nodes;
  // CLI11 keeps references to these entries while more are added, which a map allows: inserting
  // moves none of its elements. std::less<> lets find take a string_view without building a
  // string.
  std::map<std::string, std::vector<std::string>, std::less<>> values;
  std::map<std::string, bool, std::less<>> flags;
};

constexpr std::string_view kValueOptions[] = {
    "--interval",
    "--count",
    "--timeout",
    "--layout",
    "--csv",
    "--set",
    "--baud",
    "--mqtt",
    "--mqtt-password-file",
    "--mqtt-ca",
    "--mqtt-prefix",
    "--ha-prefix",
    "--node-id",
    "--node-address",
    "--config",
    "--http",
    "--http-token-file",
    "--http-history",
    "--http-name",
};
constexpr std::string_view kFlagOptions[] = {"--json",         "--ha-discovery",
                                             "--ha-remove",    "--restore-outputs",
                                             "--check-config", "--http-read-only"};

bool isFlagOption(std::string_view name) {
  for (std::string_view flag : kFlagOptions) {
    if (flag == name) return true;
  }
  return false;
}

// CLI11's own message, or this program's where it has one.
std::optional<std::string> collect(const std::vector<std::string_view>& arguments,
                                   Collected& collected) {
  CLI::App app;
  // Called without a name it removes CLI11's own --help, as parseCommandLine has dealt with that
  // before.
  app.set_help_flag();
  // Unknown words are set aside instead of raising an error, so that the loop at the end can name
  // them in this program's wording.
  app.allow_extras();
  app.add_option("NODE", collected.nodes);
  for (std::string_view name : kValueOptions) {
    app.add_option(std::string(name), collected.values[std::string(name)])
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  }
  for (std::string_view name : kFlagOptions) {
    // Refuses "--json=false"; the exception this raises is handled below as "takes no value".
    app.add_flag(std::string(name), collected.flags[std::string(name)])->disable_flag_override();
  }
  // CLI11 takes the words last first.
  std::vector<std::string> words(arguments.rbegin(), arguments.rend());
  try {
    app.parse(words);
  } catch (const CLI::ArgumentMismatch& mismatch) {
    // "--interval: 1 required TEXT missing", "json was given a disallowed flag override"
    std::string name(mismatch.what());
    // Cuts at the first ':' or space: "--interval: 1 required" gives "--interval", and "json was
    // given" gives "json", which then gets its dashes back. This depends on how CLI11 words its
    // messages, so look here when updating the library.
    name = name.substr(0, name.find_first_of(": "));
    if (!name.starts_with("--")) name = "--" + name;
    return name + (isFlagOption(name) ? " takes no value" : " needs a value");
  } catch (const CLI::ParseError& error) {
    return std::string(error.what());
  }
  for (const std::string& extra : app.remaining()) {
    if (extra.starts_with('-')) {
      // Names the option without its value: "--foo=3" is reported as '--foo'.
      return "unknown option '" + extra.substr(0, extra.find('=')) + "'";
    }
  }
  return std::nullopt;
}

// The one value of an option given at most once; an error line when it came twice.
std::optional<std::string> once(const Collected& collected, std::string_view name,
                                std::optional<std::string_view>& value) {
  // The name must come from kValueOptions, or there is no entry to refer to.
  const std::vector<std::string>& values = collected.values.find(name)->second;
  if (values.size() > 1) return std::string(name) + " given twice";
  // When the option is absent, value is left as it was, so callers reset it between options. What
  // it is set to is a view into collected, which has to outlive it.
  if (!values.empty()) value = values.front();
  return std::nullopt;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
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

  Collected collected;
  if (std::optional<std::string> error = collect(arguments, collected)) return fail(*error);
  const auto flag = [&](std::string_view name) { return collected.flags.find(name)->second; };
  const auto given = [&](std::string_view name) {
    return isFlagOption(name) ? flag(name) : !collected.values.find(name)->second.empty();
  };

  if (given("--config")) {
    for (std::string_view name : kValueOptions) {
      if (name != "--config" && given(name)) {
        return fail(std::string(name) + " cannot be given with --config: set it in the file");
      }
    }
    for (std::string_view name : kFlagOptions) {
      if (name != "--check-config" && given(name)) {
        return fail(std::string(name) + " cannot be given with --config: set it in the file");
      }
    }
    if (!collected.nodes.empty()) {
      return fail("no node is given with --config ('" + collected.nodes.front() +
                  "'): the file lists them");
    }
    std::optional<std::string_view> file;
    if (auto error = once(collected, "--config", file)) return fail(*error);
    if (file->empty()) return fail("--config needs a file name");
    ParsedCommandLine result;
    result.configFile = std::string(*file);
    result.checkConfig = flag("--check-config");
    return result;
  }
  if (flag("--check-config")) return fail("--check-config needs --config FILE");

  if (collected.nodes.size() > 1) {
    return fail("more than one node given ('" + collected.nodes[0] + "', '" + collected.nodes[1] +
                "')");
  }
  if (collected.nodes.empty())
    return fail("no node given (tcp://HOST:PORT or a serial device path)");

  Options options;
  MqttArguments mqtt;
  options.json = flag("--json");
  mqtt.haDiscovery = flag(kHaDiscoveryOption);
  mqtt.haRemove = flag(kHaRemoveOption);
  mqtt.restoreOutputs = flag(kRestoreOutputsOption);

  std::optional<std::string_view> value;
  if (auto error = once(collected, "--interval", value)) return fail(*error);
  if (value) {
    const std::optional<double> seconds = parseSeconds(*value);
    if (!seconds || *seconds <= 0 || *seconds > kMaxSeconds) {
      return fail("--interval wants seconds above 0 and at most 86400, not '" +
                  std::string(*value) + "'");
    }
    options.intervalSeconds = *seconds;
  }
  value.reset();
  if (auto error = once(collected, "--count", value)) return fail(*error);
  if (value) {
    const std::optional<unsigned long> count = parseWhole<unsigned long>(*value);
    if (!count) {
      return fail("--count wants a whole number of readings, not '" + std::string(*value) + "'");
    }
    options.count = *count;
  }
  value.reset();
  if (auto error = once(collected, "--timeout", value)) return fail(*error);
  const bool timeoutGiven = value.has_value();
  if (value) {
    const std::optional<double> seconds = parseSeconds(*value);
    if (!seconds || *seconds <= 0 || *seconds > kMaxSeconds) {
      return fail("--timeout wants seconds above 0 and at most 86400, not '" + std::string(*value) +
                  "'");
    }
    options.timeoutSeconds = *seconds;
  }
  value.reset();
  if (auto error = once(collected, "--layout", value)) return fail(*error);
  if (value) {
    options.layout = layoutFromName(*value);
    if (!options.layout) {
      return fail("--layout is Orvane or Orvane_I2C1, not '" + std::string(*value) + "'");
    }
  }
  value.reset();
  if (auto error = once(collected, "--csv", value)) return fail(*error);
  if (value) {
    if (value->empty()) return fail("--csv needs a file name");
    options.csvPath = std::string(*value);
  }
  for (const std::string& set : collected.values.find("--set")->second) {
    const std::optional<char> command = parseSwitch(set);
    if (!command) {
      return fail("--set wants OUTPUT=on or OUTPUT=off with OUTPUT 1, 2 or 3, not '" + set + "'");
    }
    options.switchCommands += *command;
  }
  value.reset();
  if (auto error = once(collected, "--baud", value)) return fail(*error);
  if (value) {
    const std::optional<unsigned> baud = parseWhole<unsigned>(*value);
    bool known = false;
    for (unsigned rate : kBaudRates) known = known || (baud && *baud == rate);
    if (!known) {
      return fail("--baud " + std::string(*value) +
                  " is not a line speed this program can set (e.g. 9600, 115200, 921600)");
    }
    options.baud = *baud;
    options.baudGiven = true;
  }
  value.reset();
  if (auto error = once(collected, "--node-id", value)) return fail(*error);
  if (value) {
    if (!validNodeId(*value)) {
      return fail("--node-id wants letters, digits, '_' and '-' (at most " +
                  std::to_string(kMaxNodeIdLength) + "), not '" + std::string(*value) + "'");
    }
    options.nodeId = std::string(*value);
  }
  value.reset();
  if (auto error = once(collected, "--node-address", value)) return fail(*error);
  if (value) {
    options.bluetoothAddress = parseBluetoothAddress(*value);
    if (!options.bluetoothAddress) {
      return fail("--node-address wants the node's Bluetooth address as XX:XX:XX:XX:XX:XX, not '" +
                  std::string(*value) + "'");
    }
  }
  for (const auto& [name, values] : collected.values) {
    if (!isMqttValueOption(name)) continue;
    for (const std::string& v : values) {
      if (auto error = takeMqttOption(mqtt, name, v)) return fail(*error);
    }
  }

  WebArguments web;
  value.reset();
  if (auto error = once(collected, "--http", value)) return fail(*error);
  if (value) web.listen = std::string(*value);
  value.reset();
  if (auto error = once(collected, "--http-token-file", value)) return fail(*error);
  if (value) web.tokenFile = std::string(*value);
  value.reset();
  if (auto error = once(collected, "--http-history", value)) return fail(*error);
  if (value) web.history = std::string(*value);
  web.names = collected.values.find("--http-name")->second;
  web.readOnly = flag("--http-read-only");
  WebSettingsResult webSettings = webSettingsFrom(web);
  if (!webSettings.error.empty()) return fail(webSettings.error);
  options.web = std::move(webSettings.settings);

  const std::string& node = collected.nodes.front();
  auto address = parseNodeAddress(node);
  if (const std::string* error = std::get_if<std::string>(&address)) return fail(*error);
  options.node = node;
  options.address = std::get<NodeAddress>(address);
  if (auto error = completeOptions(options, mqtt, timeoutGiven)) return fail(*error);

  ParsedCommandLine result;
  result.options = std::move(options);
  return result;
}

}  // namespace orvane::monitor
