#include "boot_slot.h"

#include <sodium/crypto_hash_sha256.h>

#include "flash_writer.h"
#include "slot_choice.h"
#include "slot_inspection.h"
#include "update/slot_layout.h"
#include "update/slot_pages.h"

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

class SodiumSha256 final : public Sha256 {
 public:
  void start() override { crypto_hash_sha256_init(&state_); }
  void add(std::span<const uint8_t> bytes) override {
    crypto_hash_sha256_update(&state_, bytes.data(), bytes.size());
  }
  ImageHash finish() override {
    ImageHash hash{};
    crypto_hash_sha256_final(&state_, hash.data());
    return hash;
  }

 private:
  crypto_hash_sha256_state state_{};
};

SlotExpectation expectation(uint32_t slotOffset) {
  return SlotExpectation{slotOffset, kFlashBytes, kBoardName, kImageName};
}

}  // namespace

Choice chooseAndMarkSlot() {
  const uint32_t slotA = kSlotAOffset;
  const uint32_t slotB = slotBOffset(kFlashBytes);
  XipReader reader;
  SodiumSha256 sha256;
  const BootChoice choice = chooseWholeSlot(reader, sha256, expectation(slotA), expectation(slotB));
  if (choice.target == BootTarget::UsbBoot) return Choice{};
  const uint32_t slot = choice.target == BootTarget::SlotA ? slotA : slotB;
  if (choice.markTried) {
    // A trial page that could not be programmed still starts the image: the next start then
    // puts it on trial again rather than never starting it.
    static constexpr FlashPage kTrialPage = makeTrialPage();
    (void)flash::programPage(slot + kTrialPageOffset, kTrialPage.data(), kFlashBytes);
  }
  return Choice{true, flash::kXipBase + slot + kImageOffsetInSlot};
}

}  // namespace platform::rp2040::boot_stage
