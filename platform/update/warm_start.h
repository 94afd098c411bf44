// Whether the boot stage may start a slot without hashing its image again: the record it
// leaves in SRAM after hashing a slot and finding it whole, and the decision over it at the
// next start. Pure, so the boot stage only reads the registers and the record and wires this.
//
// Why skipping is sound when the decision says so:
// - The record is honoured only after a watchdog restart. Power kept, SRAM kept, and between
//   the boot stage's hash and the restart only the image it started has run: power-up leaves
//   SRAM undefined; a RUN-pin or debug reset is what follows flashing over SWD or a copy onto
//   the boot ROM's drive (which write flash without the boot stage seeing it), so both hash.
// - While a slot runs nothing writes its image area: an update writes only the free slot, and
//   the trial and confirm pages lie outside the hashed image. The image clears the record
//   before it hands over to the boot ROM's USB boot, whose copy could rewrite the slot.
// - Anything that rewrites the slot's image from outside rewrites its header page too (a UF2
//   or an update carries a new header page, whose SHA-256 names the new image), and the
//   record holds a CRC-32 over that page: a changed page hashes (a change CRC-32 misses is one
//   in 2^32, and never one of three bits or fewer).
// - A record that fails its own CRC, names another slot, or another page, hashes.
// What it does not cover: a flash cell that decays while power stays on; a power-up catches it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "update/slot_pages.h"

namespace orvane::update {

// What started the chip this time, as CHIP_RESET and the watchdog's REASON tell it.
enum class StartCause : uint8_t { PowerUp, WatchdogRestart, ResetPin, DebugReset };

// The chip's reset facts: CHIP_RESET's HAD_POR / HAD_RUN / HAD_PSM_RESTART and whether REASON
// names the watchdog (its timer or a forced trigger). A watchdog restart leaves CHIP_RESET as
// it was, so REASON decides first; nothing recognised counts as a power-up, the strictest.
StartCause startCauseOf(bool hadPowerOn, bool hadRunPin, bool hadDebugReset, bool watchdogReason);

inline constexpr size_t kWarmRecordWords = 8;  // 32 bytes at the top of main SRAM
using WarmRecordWords = std::array<uint32_t, kWarmRecordWords>;

struct WarmRecord {
  uint32_t slotOffset = 0;
  uint32_t headerPageCrc = 0;
  // Starts of this slot since its image was last hashed: 0 right after a hash.
  uint32_t startsSinceHash = 0;

  bool operator==(const WarmRecord&) const = default;
};

WarmRecordWords encodeWarmRecord(const WarmRecord& record);
// The record if its magic and CRC hold.
std::optional<WarmRecord> decodeWarmRecord(const WarmRecordWords& words);

// A CRC-32 over a slot's header page: the signed header (with the image's SHA-256), the install
// sequence and the erased rest, all but the install record's own CRC word.
uint32_t headerPageCrc(const FlashPage& page);

// True if the slot the choice landed on (`slotOffset`, its header page's CRC now) may start
// without its image hashed.
bool imageHashMayBeSkipped(StartCause cause, const WarmRecordWords& record, uint32_t slotOffset,
                           uint32_t headerPageCrcNow);

}  // namespace orvane::update
