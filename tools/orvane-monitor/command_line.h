// The command line of orvane-monitor: one node and what to do with it, or a config file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configuration.h"

namespace orvane::monitor {

struct ParsedCommandLine {
  std::optional<Configuration> configuration;
  // --config FILE: the nodes and the broker come from FILE (and --check-config only reads it).
  std::optional<std::string> configFile;
  bool checkConfig = false;
  bool help = false;
  bool version = false;
  std::string error;  // one line, when neither a configuration nor help
};

ParsedCommandLine parseCommandLine(const std::vector<std::string_view>& arguments);

}  // namespace orvane::monitor
