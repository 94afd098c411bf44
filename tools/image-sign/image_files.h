// What the signing tool writes: the signed header for an image in a slot, the .update file
// holding both slot builds, and the flash contents a UF2 carries (boot stage, slot A with its
// header and confirm pages, slot B's first sector erased).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "signing_key.h"
#include "uf2_writer.h"
#include "update/image_header.h"
#include "update/version_text.h"

namespace image_sign {

using orvane::update::parseVersion;

// A board or image name as the header holds it: 1 to 16 printable ASCII characters.
std::optional<orvane::update::Name> parseName(std::string_view text);

struct ImageFacts {
  uint32_t version = 0;
  bool downgrade = false;
  orvane::update::Name boardName{};
  orvane::update::Name imageName{};
  uint32_t flashSize = 0;
};

// The signed header for `image` linked for the slot at `slotOffset`; nothing, with `error`
// set, when the slot is not one of this flash's or the image does not fit it.
std::optional<orvane::update::ImageHeaderBytes> signImage(const SigningKey& key,
                                                          const ImageFacts& facts,
                                                          uint32_t slotOffset,
                                                          std::span<const uint8_t> image,
                                                          std::string& error);

// True when `header` is a header for `image` that `key` signed.
bool headerMatches(const PublicKey& key, std::span<const uint8_t> header,
                   std::span<const uint8_t> image);

struct SignedImage {
  orvane::update::ImageHeaderBytes header;
  std::span<const uint8_t> image;
};

// The .update file: magic, entry count, then each header and its image.
std::vector<uint8_t> makeUpdateFile(std::span<const SignedImage> entries);

// The flash from offset 0 as a fresh board should hold it: the boot stage (starting with the
// sealed boot block), slot A's first sector (header page with install sequence 1, trial page
// erased, confirm page), its image, and slot B's first sector erased, so a newer image there
// does not outrank this one. Gaps between them are 0xFF and are not carried by the UF2.
struct FlashContents {
  std::vector<uint8_t> bytes;
  std::vector<uf2::Region> regions;  // what the UF2 writes, views into `bytes`
};
std::optional<FlashContents> composeFlash(std::span<const uint8_t> bootStage,
                                          const SignedImage& slotA, uint32_t flashSize,
                                          std::string& error);

// Checks what the build wrote against the key: an .update file with a signed, matching entry
// for each slot; flash contents (as a UF2 carries them, reassembled) with a sealed boot block,
// slot A installed, confirmed and signed, slot B's head erased. Empty when whole, else why not.
std::string checkUpdateFile(const PublicKey& key, std::span<const uint8_t> file,
                            uint32_t flashSize);
std::string checkUf2(const PublicKey& key, std::span<const uint8_t> uf2File, uint32_t flashSize);

// The C++ header that gives the firmware the public key.
std::string publicKeyHeader(const PublicKey& key);

}  // namespace image_sign
