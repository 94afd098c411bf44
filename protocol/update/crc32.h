// CRC-32 as IEEE 802.3 and zlib's crc32 compute it (reflected polynomial 0xEDB88320, initial
// value and final XOR all ones), for frames, the install record and the confirm page. The table
// is built at compile time, so it lands in flash on the chip.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace orvane::update {

namespace crc32_detail {
constexpr std::array<uint32_t, 256> makeTable() {
  std::array<uint32_t, 256> table{};
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}
inline constexpr std::array<uint32_t, 256> kTable = makeTable();
}  // namespace crc32_detail

// A running CRC over bytes that come in pieces (a frame decoded byte by byte).
class Crc32 {
 public:
  constexpr void add(uint8_t byte) {
    state_ = crc32_detail::kTable[(state_ ^ byte) & 0xFF] ^ (state_ >> 8);
  }
  constexpr void add(std::span<const uint8_t> bytes) {
    for (const uint8_t b : bytes) add(b);
  }
  constexpr uint32_t value() const { return state_ ^ 0xFFFFFFFFu; }

 private:
  uint32_t state_ = 0xFFFFFFFFu;
};

constexpr uint32_t crc32(std::span<const uint8_t> bytes) {
  Crc32 crc;
  crc.add(bytes);
  return crc.value();
}

}  // namespace orvane::update
