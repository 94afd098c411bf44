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
  return chooseSlotToStart(flash, sha256, a, b, StartCause::PowerUp, WarmRecordWords{}).choice;
}

SlotStart chooseSlotToStart(FlashReader& flash, Sha256& sha256, const SlotExpectation& a,
                            const SlotExpectation& b, StartCause cause,
                            const WarmRecordWords& record) {
  ImageHeader headerA;
  ImageHeader headerB;
  SlotFacts factsA = inspectSlotHeader(flash, a, &headerA);
  SlotFacts factsB = inspectSlotHeader(flash, b, &headerB);
  // Each round either starts a slot whose image hashes right or drops one: at most two.
  for (;;) {
    const BootChoice choice = chooseBootSlot(factsA, factsB);
    if (choice.target == BootTarget::UsbBoot) return SlotStart{choice};
    const bool isA = choice.target == BootTarget::SlotA;
    const SlotExpectation& slot = isA ? a : b;
    FlashPage page{};
    flash.read(slot.slotOffset + kHeaderPageOffset, page);
    const uint32_t pageCrc = headerPageCrc(page);
    if (imageHashMayBeSkipped(cause, record, slot.slotOffset, pageCrc)) {
      return SlotStart{choice, pageCrc, false};
    }
    if (imageHashHolds(flash, sha256, slot.slotOffset + kImageOffsetInSlot,
                       isA ? headerA : headerB)) {
      return SlotStart{choice, pageCrc, true};
    }
    (isA ? factsA : factsB) = SlotFacts{};
  }
}

}  // namespace orvane::update
