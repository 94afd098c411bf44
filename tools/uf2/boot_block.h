// The RP2040's second-stage boot block: the first 256 bytes of flash, which the boot ROM only
// runs if the last four hold the CRC-32 of the first 252.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace boot_block {

inline constexpr size_t kBlockSize = 256;
inline constexpr size_t kCodeSize = kBlockSize - 4;

// The boot ROM's CRC-32: polynomial 0x04C11DB7, MSB first (no reflection), initial value
// 0xFFFFFFFF, no final XOR.
uint32_t bootRomCrc32(std::span<const uint8_t> bytes);

using Block = std::array<uint8_t, kBlockSize>;

// Pads `code` with zeros to 252 bytes and appends its CRC, little-endian. Empty when the code
// does not fit.
std::optional<Block> seal(std::span<const uint8_t> code);

// True when `image` starts with a block the boot ROM would accept.
bool startsWithSealedBlock(std::span<const uint8_t> image);

// The block as assembler source placing it in section `.boot2`, for linking into an image.
std::string toAssembly(const Block& block);

}  // namespace boot_block
