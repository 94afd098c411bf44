// Which slot the boot stage starts: a pure function over what it found in each slot.
#pragma once

#include <cstdint>

namespace orvane::update {

struct SlotFacts {
  bool whole = false;      // header, install record and image hash all hold
  bool tried = false;      // trial page no longer erased
  bool confirmed = false;  // confirm page holds this image's record
  uint32_t installSequence = 0;

  bool operator==(const SlotFacts&) const = default;
};

enum class BootTarget : uint8_t { SlotA, SlotB, UsbBoot };

struct BootChoice {
  BootTarget target;
  // Program the slot's trial page before starting it: it starts on trial.
  bool markTried;

  bool operator==(const BootChoice&) const = default;
};

// Among whole slots that are confirmed or not yet tried, the highest install sequence; if
// every whole slot is tried and unconfirmed, the highest of those anyway; with none whole, the
// boot ROM's USB boot. Equal sequences go to slot A, so the choice never depends on chance.
BootChoice chooseBootSlot(const SlotFacts& a, const SlotFacts& b);

}  // namespace orvane::update
