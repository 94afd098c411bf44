#include "slot_inspection.h"

#include <array>

#include "update/slot_pages.h"

namespace orvane::update {

namespace {

// The header's own fields against what this boot stage and this slot are.
bool headerFits(const ImageHeader& h, const SlotExpectation& expected) {
  return h.format == kImageFormat && h.boardName == expected.boardName &&
         h.imageName == expected.imageName && h.slotOffset == expected.slotOffset &&
         h.imageSize >= 1 && h.imageSize <= largestImage(expected.flashSize);
}

bool imageHashHolds(FlashReader& flash, Sha256& sha256, uint32_t imageStart, const ImageHeader& h) {
  std::array<uint8_t, kFlashPageSize> piece{};
  sha256.start();
  for (uint32_t done = 0; done < h.imageSize;) {
    const uint32_t n = h.imageSize - done < piece.size() ? h.imageSize - done
                                                         : static_cast<uint32_t>(piece.size());
    const std::span<uint8_t> part(piece.data(), n);
    flash.read(imageStart + done, part);
    sha256.add(part);
    done += n;
  }
  return sha256.finish() == h.imageHash;
}

}  // namespace

SlotFacts inspectSlotHeader(FlashReader& flash, const SlotExpectation& expected,
                            ImageHeader* headerOut) {
  SlotFacts facts;
  FlashPage page{};
  flash.read(expected.slotOffset + kHeaderPageOffset, page);
  const std::optional<ImageHeader> header = parseImageHeader(page);
  const std::optional<uint32_t> sequence = installSequenceOf(page);
  if (!header || !sequence || !headerFits(*header, expected)) return facts;
  facts.whole = true;
  facts.installSequence = *sequence;
  flash.read(expected.slotOffset + kTrialPageOffset, page);
  facts.tried = trialPageSaysTried(page);
  flash.read(expected.slotOffset + kConfirmPageOffset, page);
  facts.confirmed = confirmPageConfirms(page, header->imageHash);
  if (headerOut) *headerOut = *header;
  return facts;
}

SlotFacts inspectSlot(FlashReader& flash, Sha256& sha256, const SlotExpectation& expected,
                      ImageHeader* headerOut) {
  ImageHeader header;
  SlotFacts facts = inspectSlotHeader(flash, expected, &header);
  if (!facts.whole) return facts;
  if (!imageHashHolds(flash, sha256, expected.slotOffset + kImageOffsetInSlot, header)) return {};
  if (headerOut) *headerOut = header;
  return facts;
}

BootChoice chooseWholeSlot(FlashReader& flash, Sha256& sha256, const SlotExpectation& a,
                           const SlotExpectation& b) {
  ImageHeader headerA;
  ImageHeader headerB;
  SlotFacts factsA = inspectSlotHeader(flash, a, &headerA);
  SlotFacts factsB = inspectSlotHeader(flash, b, &headerB);
  // Each round either starts a slot whose image hashes right or drops one: at most two.
  for (;;) {
    const BootChoice choice = chooseBootSlot(factsA, factsB);
    if (choice.target == BootTarget::UsbBoot) return choice;
    const bool isA = choice.target == BootTarget::SlotA;
    const SlotExpectation& slot = isA ? a : b;
    if (imageHashHolds(flash, sha256, slot.slotOffset + kImageOffsetInSlot, isA ? headerA : headerB))
      return choice;
    (isA ? factsA : factsB) = SlotFacts{};
  }
}

}  // namespace orvane::update
