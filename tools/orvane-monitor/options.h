// The command line of orvane-monitor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mqtt_settings.h"
#include "record.h"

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
  // No readings on standard output (a service logs problems only).
  bool quiet = false;
  // The node bridged to an MQTT broker (--mqtt and the options that go with it).
  std::optional<MqttSettings> mqtt;
};

struct ParsedCommandLine {
  std::optional<Options> options;
  bool help = false;
  bool version = false;
  std::string error;  // one line, when neither options nor help
};

ParsedCommandLine parseCommandLine(const std::vector<std::string_view>& arguments);

// "tcp://HOST:PORT" (HOST may be a bracketed IPv6 address) or a serial device path.
std::variant<NodeAddress, std::string> parseNodeAddress(std::string_view text);

extern const char* const kUsage;

}  // namespace orvane::monitor
