// Where things sit in flash: two slots after the boot block and the boot stage, and the pages
// at the head of each slot. Offsets are from the start of flash.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvane::update {

inline constexpr uint32_t kFlashPageSize = 256;
inline constexpr uint32_t kFlashSectorSize = 4096;

// Boot block and boot stage before slot A, and as much left unused at the end.
inline constexpr uint32_t kSlotAOffset = 0x10000;
inline constexpr uint32_t kReservedOutsideSlots = 128 * 1024;

constexpr uint32_t slotSize(uint32_t flashSize) { return (flashSize - kReservedOutsideSlots) / 2; }
constexpr uint32_t slotBOffset(uint32_t flashSize) { return kSlotAOffset + slotSize(flashSize); }

// Pages at the head of a slot, from the slot's start.
inline constexpr uint32_t kHeaderPageOffset = 0x000;  // programmed last of all
inline constexpr uint32_t kTrialPageOffset = 0x100;   // by the boot stage, before the first start
inline constexpr uint32_t kConfirmPageOffset = 0x200; // by the image, once it has confirmed itself
inline constexpr uint32_t kImageOffsetInSlot = 0x1000;

// The largest image a slot takes.
constexpr uint32_t largestImage(uint32_t flashSize) {
  return slotSize(flashSize) - kImageOffsetInSlot;
}

static_assert(slotSize(2 * 1024 * 1024) == 960 * 1024);
static_assert(slotBOffset(2 * 1024 * 1024) == 0x100000);

}  // namespace orvane::update
