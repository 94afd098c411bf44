// What one run does with a node: how often it asks, when it stops, where the readings go, and
// what it switches first.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::monitor {

inline constexpr double kDefaultIntervalSeconds = 2.0;
// How long a run with a count waits for each reading before it gives up.
inline constexpr double kDefaultTimeoutSeconds = 30.0;
// The log name that means standard output.
inline constexpr std::string_view kStandardOutput = "-";

struct RunSettings {
  double intervalSeconds = kDefaultIntervalSeconds;
  bool json = false;
  std::optional<std::string> csvPath;  // kStandardOutput: the rows are the output
  std::optional<unsigned long> count;  // none: until interrupted
  // The longest wait for a reading (or for the switches to be confirmed) before the run gives
  // up with status 1. None: an endless run that keeps trying.
  std::optional<double> timeoutSeconds;
  // Output command bytes ("2" to "7") in the order they were asked for.
  std::string switchCommands;
  // No readings on standard output (a service logs problems only).
  bool quiet = false;
  // A node that cannot be reached at the start is waited for, not given up on.
  bool waitForNode = false;
  // Only take the node's configs and retained states off the broker, then end.
  bool removeFromBroker = false;
  // Only send the node the image in this .update file, ask it to start it, then end.
  std::optional<std::string> updateFile;

  bool operator==(const RunSettings&) const = default;
};

}  // namespace orvane::monitor
