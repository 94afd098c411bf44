#include "shown_value.h"

#include <cstdio>

#include "mqtt_settings.h"

namespace orvane::monitor {
namespace {

std::string escaped(unsigned char c) {
  char text[8];
  std::snprintf(text, sizeof text, "\\x%02x", c);
  return text;
}

bool continuationByte(unsigned char c) {
  return (c & 0xc0) == 0x80;
}

}  // namespace

std::string shownValue(std::string_view value) {
  std::string_view shown = value.substr(0, kShownValueBytes);
  // Cut between characters, not inside one.
  while (shown.size() < value.size() && !shown.empty() &&
         continuationByte(static_cast<unsigned char>(value[shown.size()]))) {
    shown.remove_suffix(1);
  }
  const bool utf8 = validUtf8(shown);
  std::string text;
  for (const unsigned char c : shown) {
    const bool control = c < 0x20 || c == 0x7f;
    text += control || c == '\\' || (c >= 0x80 && !utf8) ? escaped(c) : std::string(1, c);
  }
  if (shown.size() < value.size()) text += "... (" + std::to_string(value.size()) + " bytes)";
  return text;
}

}  // namespace orvane::monitor
