// A value the user gave, as a one-line message may show it: control characters and bytes
// that are no UTF-8 escaped (a line end in a value must not forge a log line of its own), and
// a long value cut, its length told.
#pragma once

#include <string>
#include <string_view>

namespace orvane::monitor {

// How much of a value a message shows.
inline constexpr size_t kShownValueBytes = 64;

std::string shownValue(std::string_view value);

}  // namespace orvane::monitor
