// The --config file: the broker, the Home Assistant settings and the nodes of one monitor, in
// YAML. Every key is known or the file is refused; a mistake is one line naming the file, the
// line and what is wrong.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "options.h"

namespace orvane::monitor {

// Larger than any list of nodes a house has; a bigger file is no config of this program.
inline constexpr size_t kMaxConfigBytes = 256 * 1024;

// Each node's options, as its command-line form would give them; or the error line
// ("monitor.yaml:7: nodes[1].interval wants seconds above 0 and at most 86400, not 'x'").
std::variant<std::vector<Options>, std::string> loadConfigFile(const std::string& path);

// The same from text already read, `name` standing for the file in messages.
std::variant<std::vector<Options>, std::string> parseConfig(const std::string& text,
                                                            const std::string& name);

}  // namespace orvane::monitor
