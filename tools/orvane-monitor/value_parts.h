// Values the user types, taken apart alike wherever they are given: a number that must be the
// whole of its text, and HOST:PORT with an IPv6 host in brackets.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace orvane::monitor {

// `text` read whole as a T: nothing before or after the number, and no sign T cannot hold.
template <typename T>
std::optional<T> wholeNumber(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

struct HostAndPort {
  std::string_view host;
  std::string_view port;
};

// HOST:PORT or [HOST]:PORT (a host with colons, IPv6, only in brackets), or nothing when the
// text is of neither shape. Neither part is checked beyond that.
inline std::optional<HostAndPort> splitHostAndPort(std::string_view text) {
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      return std::nullopt;
    }
    return HostAndPort{text.substr(1, close - 1), text.substr(close + 2)};
  }
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || text.find(':') != colon) return std::nullopt;
  return HostAndPort{text.substr(0, colon), text.substr(colon + 1)};
}

}  // namespace orvane::monitor
