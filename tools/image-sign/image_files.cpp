#include "image_files.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>

#include "boot_block.h"
#include "update/slot_layout.h"
#include "update/slot_pages.h"
#include "update/update_file.h"

namespace image_sign {

namespace update = orvane::update;

namespace {

update::ImageHash sha256(std::span<const uint8_t> bytes) {
  update::ImageHash hash{};
  crypto_hash_sha256(hash.data(), bytes.data(), bytes.size());
  return hash;
}

void place(std::vector<uint8_t>& flash, uint32_t offset, std::span<const uint8_t> bytes) {
  std::copy(bytes.begin(), bytes.end(), flash.begin() + offset);
}

uint32_t roundUp(uint32_t value, uint32_t unit) {
  return (value + unit - 1) / unit * unit;
}

}  // namespace

std::optional<update::Name> parseName(std::string_view text) {
  if (text.empty() || text.size() > update::kNameSize) return std::nullopt;
  for (const char c : text) {
    if (c <= ' ' || c > '~') return std::nullopt;
  }
  return update::makeName(text);
}

std::optional<update::ImageHeaderBytes> signImage(const SigningKey& key, const ImageFacts& facts,
                                                  uint32_t slotOffset,
                                                  std::span<const uint8_t> image,
                                                  std::string& error) {
  if (slotOffset != update::kSlotAOffset && slotOffset != update::slotBOffset(facts.flashSize)) {
    char text[96];
    std::snprintf(text, sizeof text, "0x%X is not a slot of a %u KiB flash", slotOffset,
                  facts.flashSize / 1024);
    error = text;
    return std::nullopt;
  }
  const uint32_t largest = update::largestImage(facts.flashSize);
  if (image.empty() || image.size() > largest) {
    error = "the image is " + std::to_string(image.size()) + " bytes; a slot takes 1 to " +
            std::to_string(largest);
    return std::nullopt;
  }
  update::ImageHeader header;
  header.flags = facts.downgrade ? update::kDowngradeFlag : 0;
  header.version = facts.version;
  header.slotOffset = slotOffset;
  header.imageSize = static_cast<uint32_t>(image.size());
  header.boardName = facts.boardName;
  header.imageName = facts.imageName;
  header.imageHash = sha256(image);
  update::ImageHeaderBytes bytes = update::serializeImageHeader(header);
  const Signature signature = key.sign(std::span(bytes).first(update::kSignedHeaderBytes));
  std::copy(signature.begin(), signature.end(), bytes.begin() + update::kSignedHeaderBytes);
  return bytes;
}

bool headerMatches(const PublicKey& key, std::span<const uint8_t> header,
                   std::span<const uint8_t> image) {
  const auto parsed = update::parseImageHeader(header);
  if (!parsed || parsed->imageSize != image.size() || parsed->imageHash != sha256(image)) {
    return false;
  }
  Signature signature{};
  std::copy(parsed->signature.begin(), parsed->signature.end(), signature.begin());
  return verify(key, header.first(update::kSignedHeaderBytes), signature);
}

std::vector<uint8_t> makeUpdateFile(std::span<const SignedImage> entries) {
  const auto preamble = update::serializeUpdateFilePreamble(static_cast<uint32_t>(entries.size()));
  std::vector<uint8_t> file(preamble.begin(), preamble.end());
  for (const SignedImage& entry : entries) {
    file.insert(file.end(), entry.header.begin(), entry.header.end());
    file.insert(file.end(), entry.image.begin(), entry.image.end());
  }
  return file;
}

std::optional<FlashContents> composeFlash(std::span<const uint8_t> bootStage,
                                          const SignedImage& slotA, uint32_t flashSize,
                                          std::string& error) {
  if (!boot_block::startsWithSealedBlock(bootStage)) {
    error =
        "the boot stage does not start with a boot block carrying a valid CRC; the boot ROM "
        "would not run it";
    return std::nullopt;
  }
  if (bootStage.size() > update::kSlotAOffset) {
    error = "the boot stage is " + std::to_string(bootStage.size()) + " bytes, more than the " +
            std::to_string(update::kSlotAOffset) + " before slot A";
    return std::nullopt;
  }
  const auto header = update::parseImageHeader(slotA.header);
  if (!header || header->slotOffset != update::kSlotAOffset ||
      header->imageSize != slotA.image.size()) {
    error = "the header is not one for this image in slot A";
    return std::nullopt;
  }
  const uint32_t slotA0 = update::kSlotAOffset;
  const uint32_t slotB0 = update::slotBOffset(flashSize);
  const uint32_t imageStart = slotA0 + update::kImageOffsetInSlot;
  const uint32_t imageEnd = roundUp(imageStart + header->imageSize, update::kFlashPageSize);

  FlashContents out;
  out.bytes.assign(slotB0 + update::kFlashSectorSize, 0xFF);
  place(out.bytes, 0, bootStage);
  place(out.bytes, slotA0 + update::kHeaderPageOffset, update::makeHeaderPage(slotA.header, 1));
  place(out.bytes, slotA0 + update::kConfirmPageOffset, update::makeConfirmPage(header->imageHash));
  place(out.bytes, imageStart, slotA.image);

  const std::span<const uint8_t> flash(out.bytes);
  const auto region = [&](uint32_t from, uint32_t to) {
    out.regions.push_back({uf2::kRp2040FlashBase + from, flash.subspan(from, to - from)});
  };
  region(0, roundUp(static_cast<uint32_t>(bootStage.size()), update::kFlashPageSize));
  // The whole first sector, its erased trial page included, so nothing left there by an
  // earlier image counts.
  region(slotA0, slotA0 + update::kFlashSectorSize);
  region(imageStart, imageEnd);
  region(slotB0, slotB0 + update::kFlashSectorSize);
  return out;
}

std::string checkUpdateFile(const PublicKey& key, std::span<const uint8_t> file,
                            uint32_t flashSize) {
  const auto parsed = update::parseUpdateFile(file);
  if (parsed.error != update::UpdateFileError::None) return "not a whole .update file";
  if (parsed.entryCount != 2) return "not one entry per slot";
  const uint32_t slots[] = {update::kSlotAOffset, update::slotBOffset(flashSize)};
  for (size_t n = 0; n < 2; ++n) {
    const auto& entry = parsed.entries[n];
    if (entry.header.slotOffset != slots[n])
      return "entry " + std::to_string(n) + " is for another slot";
    if (!headerMatches(key, entry.headerBytes, entry.image)) {
      return "entry " + std::to_string(n) +
             " is not signed by this key or does not match its image";
    }
  }
  return {};
}

std::string checkUf2(const PublicKey& key, std::span<const uint8_t> uf2File, uint32_t flashSize) {
  if (uf2File.empty() || uf2File.size() % uf2::kBlockSize != 0) return "not whole UF2 blocks";
  const auto word = [&](size_t at) { return update::loadLe32(&uf2File[at]); };
  const size_t count = uf2File.size() / uf2::kBlockSize;
  std::vector<uint8_t> flash(flashSize, 0xFF);
  std::vector<bool> written(flashSize / update::kFlashPageSize, false);
  for (size_t n = 0; n < count; ++n) {
    const size_t at = n * uf2::kBlockSize;
    const uint32_t address = word(at + 12);
    if (word(at) != uf2::kMagicStart0 || word(at + 4) != uf2::kMagicStart1 ||
        word(at + uf2::kBlockSize - 4) != uf2::kMagicEnd || word(at + 28) != uf2::kRp2040FamilyId ||
        word(at + 16) != uf2::kPayloadSize || word(at + 20) != n || word(at + 24) != count ||
        address % uf2::kPayloadSize != 0 || address < uf2::kRp2040FlashBase ||
        address - uf2::kRp2040FlashBase + uf2::kPayloadSize > flashSize) {
      return "block " + std::to_string(n) + " is not a block of this UF2";
    }
    const uint32_t offset = address - uf2::kRp2040FlashBase;
    std::copy_n(uf2File.begin() + static_cast<ptrdiff_t>(at + 32), uf2::kPayloadSize,
                flash.begin() + offset);
    written[offset / update::kFlashPageSize] = true;
  }
  const std::span<const uint8_t> bytes(flash);
  if (!written[0] || !boot_block::startsWithSealedBlock(bytes)) return "no sealed boot block";
  const uint32_t slotA = update::kSlotAOffset;
  for (uint32_t page = 0; page < update::kFlashSectorSize; page += update::kFlashPageSize) {
    if (!written[(slotA + page) / update::kFlashPageSize])
      return "slot A's first sector is not all written";
    if (!written[(update::slotBOffset(flashSize) + page) / update::kFlashPageSize]) {
      return "slot B's first sector is not all written";
    }
  }
  const auto headerPage = bytes.subspan(slotA, update::kFlashPageSize);
  const auto header = update::parseImageHeader(headerPage);
  if (!header || header->slotOffset != slotA || header->imageSize == 0 ||
      header->imageSize > update::largestImage(flashSize)) {
    return "slot A has no header for itself";
  }
  if (update::installSequenceOf(headerPage) != 1u)
    return "slot A's install record is not sequence 1";
  if (update::trialPageSaysTried(
          bytes.subspan(slotA + update::kTrialPageOffset, update::kFlashPageSize))) {
    return "slot A's trial page is not erased";
  }
  if (!update::confirmPageConfirms(
          bytes.subspan(slotA + update::kConfirmPageOffset, update::kFlashPageSize),
          header->imageHash)) {
    return "slot A is not confirmed";
  }
  const uint32_t imageStart = slotA + update::kImageOffsetInSlot;
  for (uint32_t page = 0; page < header->imageSize; page += update::kFlashPageSize) {
    if (!written[(imageStart + page) / update::kFlashPageSize])
      return "slot A's image is not all in the UF2";
  }
  if (!headerMatches(key, headerPage.first(update::kImageHeaderSize),
                     bytes.subspan(imageStart, header->imageSize))) {
    return "slot A's image is not signed by this key or does not match its header";
  }
  if (!update::pageIsErased(
          bytes.subspan(update::slotBOffset(flashSize), update::kFlashSectorSize))) {
    return "slot B's first sector is not erased";
  }
  return {};
}

std::string publicKeyHeader(const PublicKey& key) {
  std::string out =
      "// Generated by orvane-image-sign from this build tree's image signing key: the public\n"
      "// half, which decides which images the node accepts. The secret half never leaves the\n"
      "// key file.\n"
      "#pragma once\n\n#include <array>\n#include <cstdint>\n\n"
      "namespace image_signing {\n"
      "inline constexpr std::array<uint8_t, 32> kPublicKey = {\n";
  char byte[16];
  for (size_t i = 0; i < key.size(); ++i) {
    std::snprintf(byte, sizeof byte, "%s0x%02x", i % 8 == 0 ? "    " : " ", key[i]);
    out += byte;
    out += (i + 1 == key.size()) ? "\n" : (i % 8 == 7 ? ",\n" : ",");
  }
  out += "};\n}  // namespace image_signing\n";
  return out;
}

}  // namespace image_sign
