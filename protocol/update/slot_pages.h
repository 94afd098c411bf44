// The three pages at the head of a slot: the header page (signed header plus the install
// record), the trial page and the confirm page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "crc32.h"
#include "image_header.h"
#include "little_endian.h"
#include "slot_layout.h"

namespace orvane::update {

using FlashPage = std::array<uint8_t, kFlashPageSize>;

// --- Header page: the signed header, the install sequence, a CRC-32 over both, then 0xFF.
inline constexpr size_t kInstallSequenceOffset = kImageHeaderSize;
inline constexpr size_t kInstallCrcOffset = kImageHeaderSize + 4;
inline constexpr size_t kHeaderPageUsed = kInstallCrcOffset + 4;

constexpr FlashPage makeHeaderPage(std::span<const uint8_t, kImageHeaderSize> header,
                                   uint32_t installSequence) {
  FlashPage page{};
  for (auto& b : page) b = 0xFF;
  for (size_t i = 0; i < kImageHeaderSize; ++i) page[i] = header[i];
  storeLe32(&page[kInstallSequenceOffset], installSequence);
  storeLe32(&page[kInstallCrcOffset], crc32(std::span<const uint8_t>(page.data(), kInstallCrcOffset)));
  return page;
}

// The install sequence, if the record's CRC (over header and sequence) holds.
constexpr std::optional<uint32_t> installSequenceOf(std::span<const uint8_t> headerPage) {
  if (headerPage.size() < kHeaderPageUsed) return std::nullopt;
  const uint32_t stored = loadLe32(&headerPage[kInstallCrcOffset]);
  if (crc32(headerPage.first(kInstallCrcOffset)) != stored) return std::nullopt;
  return loadLe32(&headerPage[kInstallSequenceOffset]);
}

// --- Trial page: tried as soon as any byte has left the erased state, so a page cut while
// being programmed counts as tried and a trial is never repeated for ever.
constexpr bool pageIsErased(std::span<const uint8_t> page) {
  for (const uint8_t b : page) {
    if (b != 0xFF) return false;
  }
  return true;
}

constexpr bool trialPageSaysTried(std::span<const uint8_t> trialPage) {
  return !pageIsErased(trialPage);
}

// What the boot stage programs into the trial page: anything not all 0xFF would do; zeros
// are the most bits cleared, so no half-programmed page is mistaken for an erased one.
constexpr FlashPage makeTrialPage() { return FlashPage{}; }

// --- Confirm page: "ORVOKAY1", the first 4 bytes of the image's SHA-256, a CRC-32 of those
// 12 bytes; the rest 0xFF.
inline constexpr std::array<uint8_t, 8> kConfirmMagic = {'O', 'R', 'V', 'O', 'K', 'A', 'Y', '1'};
inline constexpr size_t kConfirmRecordSize = 16;

constexpr FlashPage makeConfirmPage(const ImageHash& imageHash) {
  FlashPage page{};
  for (auto& b : page) b = 0xFF;
  for (size_t i = 0; i < kConfirmMagic.size(); ++i) page[i] = kConfirmMagic[i];
  for (size_t i = 0; i < 4; ++i) page[8 + i] = imageHash[i];
  storeLe32(&page[12], crc32(std::span<const uint8_t>(page.data(), 12)));
  return page;
}

constexpr bool confirmPageConfirms(std::span<const uint8_t> confirmPage,
                                   const ImageHash& imageHash) {
  if (confirmPage.size() < kConfirmRecordSize) return false;
  const FlashPage expected = makeConfirmPage(imageHash);
  for (size_t i = 0; i < kConfirmRecordSize; ++i) {
    if (confirmPage[i] != expected[i]) return false;
  }
  return true;
}

}  // namespace orvane::update
