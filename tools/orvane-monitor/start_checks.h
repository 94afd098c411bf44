// What a run checks before it polls any node, and --check-config checks by the same call: the
// broker's password and CA files, the page's token file, every node's log, and the
// descriptors the nodes need against what the process may open. A config that passes here does not
// fail the start.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "configuration.h"

namespace orvane::monitor {

// Where the packaged unit keeps the service's logs.
inline constexpr std::string_view kServiceStateDirectory = "/var/lib/orvane-monitor";

// The first problem, as one line; nothing when the run can start. Raises the process's soft
// limit of open descriptors to its hard limit first, as the run does.
std::optional<std::string> checkStart(const Configuration& configuration);

// The descriptors a run of this configuration may hold at once.
size_t descriptorsNeeded(const Configuration& configuration);

}  // namespace orvane::monitor
