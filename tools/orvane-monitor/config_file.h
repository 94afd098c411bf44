// The --config file: the broker, the Home Assistant settings and the nodes of one monitor, in
// YAML. Every key is known or the file is refused; a mistake is one line naming the file, the
// line and what is wrong.
#pragma once

#include <string>
#include <variant>

#include "configuration.h"

namespace orvane::monitor {

// Larger than any list of nodes a house has; a bigger file is no config of this program.
inline constexpr size_t kMaxConfigBytes = 256 * 1024;

// The nodes and the broker they share, each setting checked as its command-line form is; or
// the error line ("monitor.yaml:7: nodes[1].interval: seconds above 0 and at most 86400, not
// 'x'").
std::variant<Configuration, std::string> loadConfigFile(const std::string& path);

// The same from text already read, `name` standing for the file in messages.
std::variant<Configuration, std::string> parseConfig(const std::string& text,
                                                     const std::string& name);

}  // namespace orvane::monitor
