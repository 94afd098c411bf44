// An image's version as people write it, MAJOR.MINOR.PATCH, for the host tools: major up to
// 65535, minor and patch up to 255, as the header's version word holds them.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "update/image_header.h"

namespace orvane::update {

namespace version_text_detail {
inline std::optional<uint32_t> number(std::string_view text, uint32_t largest) {
  uint32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > largest) {
    return std::nullopt;
  }
  return value;
}
}  // namespace version_text_detail

inline std::optional<uint32_t> parseVersion(std::string_view text) {
  const size_t first = text.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const size_t second = text.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  using version_text_detail::number;
  const auto major = number(text.substr(0, first), 0xFFFF);
  const auto minor = number(text.substr(first + 1, second - first - 1), 0xFF);
  const auto patch = number(text.substr(second + 1), 0xFF);
  if (!major || !minor || !patch) return std::nullopt;
  return makeVersion(*major, *minor, *patch);
}

inline std::string versionText(uint32_t version) {
  return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xFF) + "." +
         std::to_string(version & 0xFF);
}

}  // namespace orvane::update
