/*
 * Reads or writes a file in one go, in binary mode so that no line ending is translated, and turns
 * a failed open into an empty result or false.
 */
#include "file_io.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace tool_io {

std::optional<std::vector<uint8_t>> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool writeFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Buffered bytes may reach the file only here, so the stream's state is tested after closing.
  out.close();
  return static_cast<bool>(out);
}

int userError(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
  return kUserErrorStatus;
}

}  // namespace tool_io
