#include "slot_choice.h"

#include <sodium/crypto_hash_sha256.h>

#include <array>
#include <span>

#include "flash_writer.h"
#include "update/image_header.h"
#include "update/slot_layout.h"
#include "update/slot_pages.h"

namespace platform::rp2040::boot_stage {
namespace {

using namespace orvane::update;

constexpr uint32_t kFlashBytes = ORVANE_FLASH_KIB * 1024u;
constexpr std::array<uint32_t, 2> kSlots = {kSlotAOffset, slotBOffset(kFlashBytes)};
constexpr Name kBoardName = makeName(ORVANE_BOOT_STAGE_BOARD_NAME);
constexpr Name kImageName = makeName(ORVANE_BOOT_STAGE_IMAGE_NAME);

std::span<const uint8_t> inFlash(uint32_t offset, size_t length) {
  return {reinterpret_cast<const uint8_t*>(flash::kXipBase + offset), length};
}

struct SlotFacts {
  uint32_t offset = 0;
  bool pagesHold = false;  // every check on the header page but the image hash
  bool whole = false;      // known only once hashed
  bool hashed = false;
  bool tried = false;
  bool confirmed = false;
  uint32_t installSequence = 0;
  ImageHeader header{};
};

SlotFacts readPages(uint32_t offset) {
  SlotFacts facts;
  facts.offset = offset;
  const auto headerPage = inFlash(offset + kHeaderPageOffset, kFlashPageSize);
  const std::optional<ImageHeader> header = parseImageHeader(headerPage);
  const std::optional<uint32_t> sequence = installSequenceOf(headerPage);
  if (!header || !sequence) return facts;
  facts.header = *header;
  facts.installSequence = *sequence;
  facts.pagesHold = header->format == kImageFormat && header->boardName == kBoardName &&
                    header->imageName == kImageName && header->slotOffset == offset &&
                    header->imageSize >= 1 && header->imageSize <= largestImage(kFlashBytes);
  facts.tried = trialPageSaysTried(inFlash(offset + kTrialPageOffset, kFlashPageSize));
  facts.confirmed = confirmPageConfirms(inFlash(offset + kConfirmPageOffset, kFlashPageSize),
                                        header->imageHash);
  return facts;
}

// Hashes straight out of the XIP window: the cache and the SSI's 32-bit reads keep up with the
// hash at 133 MHz.
bool imageMatchesHash(const SlotFacts& facts) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  const auto image = inFlash(facts.offset + kImageOffsetInSlot, facts.header.imageSize);
  crypto_hash_sha256_update(&state, image.data(), image.size());
  ImageHash hash{};
  crypto_hash_sha256_final(&state, hash.data());
  return hash == facts.header.imageHash;
}

bool whole(SlotFacts& facts) {
  if (!facts.hashed) {
    facts.whole = facts.pagesHold && imageMatchesHash(facts);
    facts.hashed = true;
  }
  return facts.whole;
}

// Slots in the order they are wanted: confirmed or untried before tried-unconfirmed, then the
// highest install sequence. The first whole one is started, so a slot is hashed only when every
// slot before it has failed.
bool before(const SlotFacts& a, const SlotFacts& b) {
  const bool aFit = a.confirmed || !a.tried;
  const bool bFit = b.confirmed || !b.tried;
  if (aFit != bFit) return aFit;
  return a.installSequence > b.installSequence;
}

}  // namespace

Choice chooseAndMarkSlot() {
  std::array<SlotFacts, kSlots.size()> slots{readPages(kSlots[0]), readPages(kSlots[1])};
  if (before(slots[1], slots[0])) std::swap(slots[0], slots[1]);
  for (SlotFacts& slot : slots) {
    if (!whole(slot)) continue;
    if (!slot.tried) {
      static constexpr FlashPage kTrialPage = makeTrialPage();
      (void)flash::programPage(slot.offset + kTrialPageOffset, kTrialPage.data(), kFlashBytes);
    }
    return Choice{true, flash::kXipBase + slot.offset + kImageOffsetInSlot};
  }
  return Choice{};
}

}  // namespace platform::rp2040::boot_stage
