// The update's byte fields as this program shows and passes them: text buffers seen as bytes,
// names without their padding, flash offsets in hex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "update/image_header.h"

namespace orvane::monitor {

inline std::span<const uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string_view asText(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// A NUL-padded name as text, without its padding.
inline std::string nameText(const update::Name& name) {
  const std::string_view all(name.data(), name.size());
  return std::string(all.substr(0, all.find('\0')));
}

// "0x100000", as the design names flash offsets.
inline std::string hexOffset(uint32_t offset) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06x", static_cast<unsigned>(offset));
  return text;
}

}  // namespace orvane::monitor
