#include "uf2_writer.h"

#include <algorithm>

namespace uf2 {

namespace {

// Lowest byte first, whatever the host's order: 0x10000000 is stored as 00 00 00 10.
void putWord(std::vector<uint8_t>& out, size_t offset, uint32_t value) {
  for (size_t i = 0; i < 4; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

size_t blocksFor(size_t bytes) { return (bytes + kPayloadSize - 1) / kPayloadSize; }

}  // namespace

std::vector<uint8_t> encode(std::span<const uint8_t> image, uint32_t base, uint32_t familyId) {
  const Region whole{base, image};
  return encodeRegions(std::span(&whole, 1), familyId);
}

std::vector<uint8_t> encodeRegions(std::span<const Region> regions, uint32_t familyId) {
  size_t blocks = 0;
  for (const Region& region : regions) blocks += blocksFor(region.bytes.size());
  std::vector<uint8_t> out(blocks * kBlockSize, 0);
  size_t n = 0;
  for (const Region& region : regions) {
    const auto image = region.bytes;
    for (size_t k = 0; k < blocksFor(image.size()); ++k, ++n) {
      const size_t at = n * kBlockSize;
      putWord(out, at + 0, kMagicStart0);
      putWord(out, at + 4, kMagicStart1);
      putWord(out, at + 8, kFlagFamilyIdPresent);
      putWord(out, at + 12, region.address + static_cast<uint32_t>(k * kPayloadSize));
      putWord(out, at + 16, kPayloadSize);
      putWord(out, at + 20, static_cast<uint32_t>(n));
      putWord(out, at + 24, static_cast<uint32_t>(blocks));
      putWord(out, at + 28, familyId);
      const auto payload =
          image.subspan(k * kPayloadSize, std::min(kPayloadSize, image.size() - k * kPayloadSize));
      std::copy(payload.begin(), payload.end(), out.begin() + static_cast<ptrdiff_t>(at + 32));
      putWord(out, at + kBlockSize - 4, kMagicEnd);
    }
  }
  return out;
}

}  // namespace uf2
