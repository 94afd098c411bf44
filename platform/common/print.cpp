#include <Print.h>

#include <cstring>

namespace {
constexpr uint8_t kLineEnd[] = {'\r', '\n'};
}

size_t Print::print(char c) {
  return write(static_cast<uint8_t>(c));
}

size_t Print::print(const char* text) {
  return write(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

size_t Print::println() {
  return write(kLineEnd, sizeof kLineEnd);
}

size_t Print::println(char c) {
  // One write for the whole line, so a console that drops output drops whole lines.
  const uint8_t line[] = {static_cast<uint8_t>(c), '\r', '\n'};
  return write(line, sizeof line);
}

size_t Print::println(const char* text) {
  // One write for a line that fits, as for a character: a console that drops output then
  // drops whole lines, and the host's console takes one write per line.
  constexpr size_t kMaxJoined = 64;
  const size_t length = std::strlen(text);
  if (length + sizeof kLineEnd > kMaxJoined) {
    const size_t n = print(text);
    return n + println();
  }
  uint8_t line[kMaxJoined];
  std::memcpy(line, text, length);
  std::memcpy(line + length, kLineEnd, sizeof kLineEnd);
  return write(line, length + sizeof kLineEnd);
}
