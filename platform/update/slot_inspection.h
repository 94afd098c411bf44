// What the boot stage learns about a slot, read through the flash and hashed: whether it is
// whole, tried, confirmed, and its install sequence. The signature is not checked here: that
// was done once, when the image arrived.
#pragma once

#include <cstdint>

#include "seams.h"
#include "slot_choice.h"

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

}  // namespace orvane::update
