// The signed image header (152 bytes) that leads every image in a slot and in an update file:
// what the node checks before it writes anything, and what the boot stage checks at each start.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "little_endian.h"

namespace orvane::update {

inline constexpr size_t kImageHeaderSize = 152;
// The signature covers the header up to itself.
inline constexpr size_t kSignedHeaderBytes = 88;
inline constexpr size_t kSignatureSize = 64;
inline constexpr size_t kImageHashSize = 32;
inline constexpr size_t kNameSize = 16;
inline constexpr uint16_t kImageFormat = 1;
inline constexpr std::array<uint8_t, 8> kImageMagic = {'O', 'R', 'V', 'I', 'M', 'A', 'G', 'E'};

// Flag bit 0: the signer deliberately lets this image replace a newer one.
inline constexpr uint16_t kDowngradeFlag = 0x0001;

using Name = std::array<char, kNameSize>;
using ImageHash = std::array<uint8_t, kImageHashSize>;
using Signature = std::array<uint8_t, kSignatureSize>;

// A name NUL padded to 16 bytes; one longer than 16 bytes is cut (the caller's names are short
// and fixed, and the comparison is over all 16 bytes, so a cut name never matches a longer one).
constexpr Name makeName(std::string_view text) {
  Name name{};
  for (size_t i = 0; i < text.size() && i < kNameSize; ++i) name[i] = text[i];
  return name;
}

constexpr uint32_t makeVersion(unsigned major, unsigned minor, unsigned patch) {
  return (static_cast<uint32_t>(major) << 16) | ((minor & 0xFFu) << 8) | (patch & 0xFFu);
}

struct ImageHeader {
  uint16_t format = kImageFormat;
  uint16_t flags = 0;
  uint32_t version = 0;
  uint32_t slotOffset = 0;
  uint32_t imageSize = 0;
  Name boardName{};
  Name imageName{};
  ImageHash imageHash{};
  Signature signature{};

  bool downgrade() const { return (flags & kDowngradeFlag) != 0; }
  bool operator==(const ImageHeader&) const = default;
};

using ImageHeaderBytes = std::array<uint8_t, kImageHeaderSize>;

constexpr ImageHeaderBytes serializeImageHeader(const ImageHeader& header) {
  ImageHeaderBytes out{};
  for (size_t i = 0; i < kImageMagic.size(); ++i) out[i] = kImageMagic[i];
  storeLe16(&out[8], header.format);
  storeLe16(&out[10], header.flags);
  storeLe32(&out[12], header.version);
  storeLe32(&out[16], header.slotOffset);
  storeLe32(&out[20], header.imageSize);
  for (size_t i = 0; i < kNameSize; ++i) {
    out[24 + i] = static_cast<uint8_t>(header.boardName[i]);
    out[40 + i] = static_cast<uint8_t>(header.imageName[i]);
  }
  for (size_t i = 0; i < kImageHashSize; ++i) out[56 + i] = header.imageHash[i];
  for (size_t i = 0; i < kSignatureSize; ++i) out[kSignedHeaderBytes + i] = header.signature[i];
  return out;
}

// Nothing unless the bytes are at least a header long and start with the magic; every other
// field is taken as it stands, for the checks to judge.
constexpr std::optional<ImageHeader> parseImageHeader(std::span<const uint8_t> bytes) {
  if (bytes.size() < kImageHeaderSize) return std::nullopt;
  for (size_t i = 0; i < kImageMagic.size(); ++i) {
    if (bytes[i] != kImageMagic[i]) return std::nullopt;
  }
  ImageHeader header;
  header.format = loadLe16(&bytes[8]);
  header.flags = loadLe16(&bytes[10]);
  header.version = loadLe32(&bytes[12]);
  header.slotOffset = loadLe32(&bytes[16]);
  header.imageSize = loadLe32(&bytes[20]);
  for (size_t i = 0; i < kNameSize; ++i) {
    header.boardName[i] = static_cast<char>(bytes[24 + i]);
    header.imageName[i] = static_cast<char>(bytes[40 + i]);
  }
  for (size_t i = 0; i < kImageHashSize; ++i) header.imageHash[i] = bytes[56 + i];
  for (size_t i = 0; i < kSignatureSize; ++i) header.signature[i] = bytes[kSignedHeaderBytes + i];
  return header;
}

}  // namespace orvane::update
