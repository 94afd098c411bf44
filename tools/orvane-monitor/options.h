// The command line of orvane-monitor.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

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

struct Options {
  std::string node;  // as the user wrote it, for messages
  NodeAddress address;
  unsigned baud = kDefaultBaud;
  double intervalSeconds = kDefaultIntervalSeconds;
  std::optional<Layout> layout;  // none: told by each record
  bool json = false;
  std::optional<std::string> csvPath;
  std::optional<unsigned long> count;  // none: until interrupted
  // Output command bytes ("2" to "7") in the order the --set options were given.
  std::string switchCommands;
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
