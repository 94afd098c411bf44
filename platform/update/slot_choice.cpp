#include "slot_choice.h"

namespace orvane::update {

namespace {

bool startable(const SlotFacts& s) { return s.whole && (s.confirmed || !s.tried); }

BootChoice start(BootTarget target, const SlotFacts& s) { return BootChoice{target, !s.tried}; }

BootChoice higherOf(const SlotFacts& a, const SlotFacts& b) {
  return b.installSequence > a.installSequence ? start(BootTarget::SlotB, b)
                                               : start(BootTarget::SlotA, a);
}

}  // namespace

BootChoice chooseBootSlot(const SlotFacts& a, const SlotFacts& b) {
  const bool aStarts = startable(a);
  const bool bStarts = startable(b);
  if (aStarts && bStarts) return higherOf(a, b);
  if (aStarts) return start(BootTarget::SlotA, a);
  if (bStarts) return start(BootTarget::SlotB, b);
  if (a.whole && b.whole) return higherOf(a, b);
  if (a.whole) return start(BootTarget::SlotA, a);
  if (b.whole) return start(BootTarget::SlotB, b);
  return BootChoice{BootTarget::UsbBoot, false};
}

}  // namespace orvane::update
