// The bytes a node takes: "1" asks for a record, "2" to "7" switch the three outputs.
#pragma once

#include <cstddef>
#include <optional>

namespace orvane::monitor {

inline constexpr char kMeasureCommand = '1';
inline constexpr unsigned kOutputCount = 3;

// The node keeps at most this many received bytes waiting and drops any beyond, without a
// word. Nothing is acknowledged except "1" (by its record), so this is how many bytes may be
// sent since the last answered record.
inline constexpr size_t kNodeReceiveQueue = 31;

struct OutputLevel {
  unsigned output;  // 1 to 3
  bool on;

  bool operator==(const OutputLevel&) const = default;
};

// Output N is switched on by the byte '0' + 2N and off by the one after it.
constexpr char switchCommand(OutputLevel level) {
  return static_cast<char>('0' + 2 * level.output + (level.on ? 0 : 1));
}

constexpr std::optional<OutputLevel> switchOf(char command) {
  if (command < '2' || command > '7') return std::nullopt;
  const unsigned index = static_cast<unsigned>(command - '2');
  return OutputLevel{index / 2 + 1, index % 2 == 0};
}

}  // namespace orvane::monitor
