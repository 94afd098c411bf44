// The command line of orvane-monitor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mqtt_settings.h"
#include "record.h"
#include "web/web_settings.h"

namespace orvane::monitor {

struct TcpAddress {
  std::string host;
  std::string port;
};

struct SerialDevice {
  std::string path;
};

using NodeAddress = std::variant<TcpAddress, SerialDevice>;

inline constexpr unsigned kDefaultBaud = 115200;
inline constexpr double kDefaultIntervalSeconds = 2.0;
// How long a run with --count waits for each reading before it gives up.
inline constexpr double kDefaultTimeoutSeconds = 30.0;
// The --csv name that means standard output.
inline constexpr std::string_view kStandardOutput = "-";

struct Options {
  std::string node;  // as the user wrote it, for messages
  NodeAddress address;
  unsigned baud = kDefaultBaud;
  bool baudGiven = false;  // --baud said so (a TCP node has no line speed)
  double intervalSeconds = kDefaultIntervalSeconds;
  std::optional<Layout> layout;  // none: told by each record
  bool json = false;
  std::optional<std::string> csvPath;  // kStandardOutput: the rows are the output
  std::optional<unsigned long> count;  // none: until interrupted
  // The longest wait for a reading (or for the switches to be confirmed) before the run gives
  // up with status 1. None: an endless run that keeps trying.
  std::optional<double> timeoutSeconds;
  // Output command bytes ("2" to "7") in the order the --set options were given.
  std::string switchCommands;
  // Who the node is in MQTT and Home Assistant, when the user said so (--node-id,
  // --node-address); without either, the id follows the link.
  std::optional<std::string> nodeId;
  std::optional<std::string> bluetoothAddress;  // "98:d3:31:fb:12:34"
  std::optional<std::string> deviceName;        // Home Assistant's name for the device
  // No readings on standard output (a service logs problems only).
  bool quiet = false;
  // A node that cannot be reached at the start is waited for, not given up on.
  bool waitForNode = false;
  // The node bridged to an MQTT broker (--mqtt and the options that go with it).
  std::optional<MqttSettings> mqtt;
  // The page and the metrics (--http); the same for every node of a process.
  std::optional<WebSettings> web;
};

struct ParsedCommandLine {
  std::optional<Options> options;
  // --config FILE: the nodes and the broker come from FILE (and --check-config only reads it).
  std::optional<std::string> configFile;
  bool checkConfig = false;
  bool help = false;
  bool version = false;
  std::string error;  // one line, when neither options nor help
};

ParsedCommandLine parseCommandLine(const std::vector<std::string_view>& arguments);

// The id a node is known by in topics and in Home Assistant: --node-id, else the Bluetooth
// address's digits, else one made from its link.
std::string effectiveNodeId(const Options& options);

// Checks what goes together once every option of one node is known, and fills in what
// follows from it (the MQTT settings, the timeout's default). An error line otherwise.
std::optional<std::string> completeOptions(Options& options, const MqttArguments& mqtt,
                                           bool timeoutGiven);

// "tcp://HOST:PORT" (HOST may be a bracketed IPv6 address) or a serial device path.
std::variant<NodeAddress, std::string> parseNodeAddress(std::string_view text);

extern const char* const kUsage;

}  // namespace orvane::monitor
