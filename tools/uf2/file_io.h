// Whole-file reads and writes for the command-line tools, reporting failure instead of throwing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tool_io {

std::optional<std::vector<uint8_t>> readFile(const std::string& path);
bool writeFile(const std::string& path, std::span<const uint8_t> bytes);

// Prints "<tool>: <message>" on stderr and returns the status for bad input.
int userError(const char* tool, const std::string& message);

inline constexpr int kUserErrorStatus = 2;

}  // namespace tool_io
