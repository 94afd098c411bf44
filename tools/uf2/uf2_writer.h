// UF2, the format the RP2040's boot ROM takes over USB mass storage: 512-byte blocks, each
// carrying up to 476 bytes for one target address. We always carry 256, the flash page size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace uf2 {

inline constexpr uint32_t kMagicStart0 = 0x0A324655;  // "UF2\n"
inline constexpr uint32_t kMagicStart1 = 0x9E5D5157;
inline constexpr uint32_t kMagicEnd = 0x0AB16F30;
inline constexpr uint32_t kFlagFamilyIdPresent = 0x00002000;

inline constexpr uint32_t kRp2040FamilyId = 0xE48BFF56;
inline constexpr uint32_t kRp2040FlashBase = 0x10000000;
inline constexpr size_t kRp2040FlashSize = 2 * 1024 * 1024;  // the Pico W's W25Q16

inline constexpr size_t kBlockSize = 512;
inline constexpr size_t kPayloadSize = 256;
inline constexpr size_t kDataAreaSize = 476;

// One block per 256 bytes of `image` (the last padded with zeros), addressed from `base`.
std::vector<uint8_t> encode(std::span<const uint8_t> image, uint32_t base, uint32_t familyId);

// Bytes for one stretch of flash; `address` a multiple of 256.
struct Region {
  uint32_t address;
  std::span<const uint8_t> bytes;
};

// The regions in order as one file: each as `encode` would write it, the blocks numbered
// across the whole file, which the boot loader needs to know when it has them all.
std::vector<uint8_t> encodeRegions(std::span<const Region> regions, uint32_t familyId);

}  // namespace uf2
