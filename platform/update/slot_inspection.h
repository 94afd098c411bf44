// What the boot stage learns about a slot, read through the flash and hashed: whether it is
// whole, tried, confirmed, and its install sequence. The signature is not checked here: that
// was done once, when the image arrived.
#pragma once

#include <cstdint>

#include "seams.h"
#include "slot_choice.h"
#include "warm_start.h"

namespace orvane::update {

struct SlotExpectation {
  uint32_t slotOffset;
  uint32_t flashSize;
  Name boardName;
  Name imageName;
};

// `header`, if given, receives the slot's header when the slot is whole (the image's start
// needs its size; a confirm needs its hash).
SlotFacts inspectSlot(FlashReader& flash, Sha256& sha256, const SlotExpectation& expected,
                      ImageHeader* header = nullptr);

// The same without hashing the image: `whole` says only that the header page holds.
SlotFacts inspectSlotHeader(FlashReader& flash, const SlotExpectation& expected,
                            ImageHeader* header = nullptr);

// What the boot stage starts: chooseBootSlot() over both slots' header pages, then the image
// of the slot chosen hashed, and only that one; should its hash fail, that slot counts as not
// whole and the choice is made again. A start hashes one image, two only past a broken one.
BootChoice chooseWholeSlot(FlashReader& flash, Sha256& sha256, const SlotExpectation& a,
                           const SlotExpectation& b);

struct SlotStart {
  BootChoice choice;
  uint32_t headerPageCrc = 0;  // the chosen slot's, for the record the boot stage leaves
  bool hashed = false;         // its image was hashed at this start

  bool operator==(const SlotStart&) const = default;
};

// chooseWholeSlot(), except that the slot chosen is not hashed when imageHashMayBeSkipped()
// says so for this start's cause and the record found in SRAM (warm_start.h).
SlotStart chooseSlotToStart(FlashReader& flash, Sha256& sha256, const SlotExpectation& a,
                            const SlotExpectation& b, StartCause cause,
                            const WarmRecordWords& record);

}  // namespace orvane::update
