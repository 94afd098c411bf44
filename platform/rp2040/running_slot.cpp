#include "running_slot.h"

#include <span>

#include "flash_writer.h"
#include "update/slot_layout.h"
#include "update/slot_pages.h"

extern "C" const uint32_t orvane_vector_table[];

namespace platform::rp2040 {
namespace {

using namespace orvane::update;

constexpr uint32_t kFlashBytes = ORVANE_FLASH_KIB * 1024u;

std::span<const uint8_t> inFlash(uint32_t offset, size_t length) {
  return {reinterpret_cast<const uint8_t*>(flash::kXipBase + offset), length};
}

bool confirmChecked = false;

#ifdef ORVANE_IMAGE_NEVER_CONFIRMS
// A test build whose images stay on trial, so the rollback a failing image gets can be seen.
constexpr bool kNeverConfirms = true;
#else
constexpr bool kNeverConfirms = false;
#endif

}  // namespace

std::optional<uint32_t> runningSlotOffset() {
  const uint32_t vectors = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(orvane_vector_table));
  const uint32_t offset = vectors - flash::kXipBase;
  if (offset < kSlotAOffset + kImageOffsetInSlot) return std::nullopt;
  return offset - kImageOffsetInSlot;
}

void confirmRunningImageOnce() {
  if (confirmChecked) return;
  confirmChecked = true;
  if (kNeverConfirms) return;
  const std::optional<uint32_t> slot = runningSlotOffset();
  if (!slot) return;
  const auto headerPage = inFlash(*slot + kHeaderPageOffset, kFlashPageSize);
  const std::optional<ImageHeader> header = parseImageHeader(headerPage);
  if (!header) return;
  const auto confirmPage = inFlash(*slot + kConfirmPageOffset, kFlashPageSize);
  if (confirmPageConfirms(confirmPage, header->imageHash)) return;
  // A confirm page that holds something else (cut while being programmed) cannot be
  // programmed over; the slot then stays tried and unconfirmed, which still starts it when no
  // better slot is whole.
  if (!pageIsErased(confirmPage)) return;
  const FlashPage page = makeConfirmPage(header->imageHash);
  (void)flash::programPage(*slot + kConfirmPageOffset, page.data(), kFlashBytes);
}

}  // namespace platform::rp2040
