#include "boot_slot.h"

#include "flash_writer.h"
#include "registers/vreg_and_chip_reset.h"
#include "registers/watchdog.h"
#include "slot_choice.h"
#include "slot_inspection.h"
#include "sodium_sha256.h"
#include "update/slot_layout.h"
#include "update/slot_pages.h"
#include "warm_record.h"

namespace platform::rp2040::boot_stage {
namespace {

using namespace orvane::update;

constexpr uint32_t kFlashBytes = ORVANE_FLASH_KIB * 1024u;
constexpr Name kBoardName = makeName(ORVANE_BOOT_STAGE_BOARD_NAME);
constexpr Name kImageName = makeName(ORVANE_BOOT_STAGE_IMAGE_NAME);

// The slots are read straight out of the XIP window.
class XipReader final : public FlashReader {
 public:
  void read(uint32_t offset, std::span<uint8_t> out) override {
    flash::read(offset, out.data(), out.size());
  }
};

SlotExpectation expectation(uint32_t slotOffset) {
  return SlotExpectation{slotOffset, kFlashBytes, kBoardName, kImageName};
}

StartCause startCause() {
  const uint32_t chipReset = readReg(vreg_and_chip_reset::CHIP_RESET);
  const uint32_t reason = readReg(watchdog::REASON);
  return startCauseOf((chipReset & vreg_and_chip_reset::CHIP_RESET_HAD_POR) != 0,
                      (chipReset & vreg_and_chip_reset::CHIP_RESET_HAD_RUN) != 0,
                      (chipReset & vreg_and_chip_reset::CHIP_RESET_HAD_PSM_RESTART) != 0,
                      (reason & (watchdog::REASON_TIMER | watchdog::REASON_FORCE)) != 0);
}

}  // namespace

Choice chooseAndMarkSlot() {
  const uint32_t slotA = kSlotAOffset;
  const uint32_t slotB = slotBOffset(kFlashBytes);
  XipReader reader;
  SodiumSha256 sha256;
  const WarmRecordWords found = warm_record::read();
  // Gone before anything can go wrong: a start that stops half-way leaves no record behind.
  warm_record::clear();
  const std::optional<WarmRecord> earlier = decodeWarmRecord(found);
  const SlotStart start = chooseSlotToStart(reader, sha256, expectation(slotA), expectation(slotB),
                                            startCause(), found);
  const BootChoice choice = start.choice;
  if (choice.target == BootTarget::UsbBoot) return Choice{};
  const uint32_t slot = choice.target == BootTarget::SlotA ? slotA : slotB;
  if (choice.markTried) {
    // A trial page that could not be programmed still starts the image: the next start then
    // puts it on trial again rather than never starting it.
    static constexpr FlashPage kTrialPage = makeTrialPage();
    (void)flash::programPage(slot + kTrialPageOffset, kTrialPage.data(), kFlashBytes);
  }
  const uint32_t startsSinceHash = start.hashed || !earlier ? 0 : earlier->startsSinceHash + 1;
  warm_record::write(encodeWarmRecord(WarmRecord{slot, start.headerPageCrc, startsSinceHash}));
  return Choice{true, flash::kXipBase + slot + kImageOffsetInSlot};
}

}  // namespace platform::rp2040::boot_stage
