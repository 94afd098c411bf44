// Little helpers the image-tool tests share: reading words the way the boot ROM does, and
// recognisable test images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

inline uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes.at(offset)) |
         static_cast<uint32_t>(bytes.at(offset + 1)) << 8 |
         static_cast<uint32_t>(bytes.at(offset + 2)) << 16 |
         static_cast<uint32_t>(bytes.at(offset + 3)) << 24;
}

// Bytes that differ from block to block and never happen to be all zero, so a payload in the
// wrong place or a missing one shows.
inline std::vector<uint8_t> patternImage(size_t size) {
  std::vector<uint8_t> image(size);
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<uint8_t>((i * 7 + i / 256 + 1) & 0xFF);
  return image;
}
