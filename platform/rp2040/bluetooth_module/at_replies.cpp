/*
 * Turns the module's reply lines into values the setup dialogue can act on, and builds the name
 * and PIN form that go back to it. Session::exchange() sorts each line with classifyLine() and
 * cuts out its value with replyValue(); makeSettings() then hands that value to the address,
 * version or baud parser. No state is kept between calls, and returned views point into the
 * caller's text, so they must not outlive it.
 */
#include "at_replies.h"

namespace platform::bt_module {

namespace {

int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// string_view::substr without its range check, which would pull in the exception machinery;
// the range is clamped instead.
std::string_view slice(std::string_view text, size_t from, size_t count = std::string_view::npos) {
  if (from > text.size()) from = text.size();
  const size_t rest = text.size() - from;
  return {text.data() + from, count < rest ? count : rest};
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Writes the hex part `part` right-aligned in `digits` upper-case hex digits at `out`.
bool padHexPart(std::string_view part, size_t digits, char* out) {
  if (part.empty() || part.size() > digits) return false;
  // The part "3" in two digits gives pad 1 and comes out as "03".
  const size_t pad = digits - part.size();
  for (size_t i = 0; i < digits; ++i) {
    const char c = i < pad ? '0' : part[i - pad];
    const int value = hexDigitValue(c);
    if (value < 0) return false;
    out[i] = "0123456789ABCDEF"[value];
  }
  return true;
}

}  // namespace

uint32_t baudOfUartValue(std::string_view value) {
  uint32_t baud = 0;
  size_t digits = 0;
  for (; digits < value.size() && isDigit(value[digits]); ++digits) {
    // Checked before multiplying, so the largest result is 1,000,000,009 and still fits 32 bits.
    if (baud > 100'000'000) return 0;
    baud = baud * 10 + static_cast<uint32_t>(value[digits] - '0');
  }
  if (digits == 0 || (digits < value.size() && value[digits] != ',')) return 0;
  return baud;
}

LineKind classifyLine(std::string_view line) {
  if (line == "OK") return LineKind::Ok;
  if (line == "FAIL" || line.starts_with("ERROR")) return LineKind::Error;
  if (line.starts_with("+") && line.find(':') != std::string_view::npos) return LineKind::Value;
  return LineKind::Other;
}

std::string_view replyValue(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return {};
  std::string_view value = slice(line, colon + 1);
  // The size test keeps a lone quote from counting as both the opening and the closing one.
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = slice(value, 1, value.size() - 2);
  }
  return value;
}

bool moduleNameFromAddress(std::string_view address, char (&name)[kModuleNameSize]) {
  name[0] = '\0';
  const size_t first = address.find(':');
  if (first == std::string_view::npos) return false;
  const size_t second = address.find(':', first + 1);
  if (second == std::string_view::npos) return false;

  // NAP, UAP and LAP side by side: the 48-bit address as 12 hex digits.
  char hex[12];
  // The last slice runs to the end of the text, so a third colon lands in it and fails the hex
  // check.
  if (!padHexPart(slice(address, 0, first), 4, hex) ||
      !padHexPart(slice(address, first + 1, second - first - 1), 2, hex + 4) ||
      !padHexPart(slice(address, second + 1), 6, hex + 6)) {
    return false;
  }

  // 13 prefix characters, 12 digits, 5 colons and the NUL fill kModuleNameSize exactly.
  constexpr std::string_view kPrefix = "PicoW Serial ";
  size_t at = 0;
  for (const char c : kPrefix) name[at++] = c;
  for (size_t i = 0; i < sizeof hex; i += 2) {
    if (i != 0) name[at++] = ':';
    name[at++] = hex[i];
    name[at++] = hex[i + 1];
  }
  name[at] = '\0';
  return true;
}

PinSyntax pinSyntaxForVersion(std::string_view version) {
  // The first "major.minor" in the text; vendors put words and dates around it.
  for (size_t i = 0; i + 2 < version.size(); ++i) {
    // In "hc01.comV2.1" the "1." is passed over because a letter follows, and "2.1" decides: Bare.
    if (isDigit(version[i]) && version[i + 1] == '.' && isDigit(version[i + 2]) &&
        (i == 0 || !isDigit(version[i - 1]))) {
      return version[i] >= '3' ? PinSyntax::Quoted : PinSyntax::Bare;
    }
  }
  return PinSyntax::Bare;
}

std::string_view pinForSyntax(std::string_view pin, PinSyntax syntax) {
  constexpr size_t kBarePinDigits = 4;
  return syntax == PinSyntax::Quoted ? pin : slice(pin, 0, kBarePinDigits);
}

}  // namespace platform::bt_module
