// The boot stage, for now the least that keeps a board starting: it hands the chip to the image
// in slot A as the boot block used to, pointing VTOR at the image's vector table and entering
// through its reset vector with its stack. Choosing a slot and checking it come later.
#include <cstdint>

#include "orvane_flash_layout.h"
#include "registers/m0plus.h"

namespace {

using namespace platform::rp2040;

constexpr uintptr_t kSlotAVectorTable =
    flash_layout::kXipBase + flash_layout::kSlotAOffset + flash_layout::kImageOffset;

}  // namespace

extern "C" [[noreturn]] void orvane_boot_stage_start() {
  writeReg(m0plus::VTOR, kSlotAVectorTable);
  const auto* vectors = reinterpret_cast<const volatile uint32_t*>(kSlotAVectorTable);
  const uint32_t stackTop = vectors[0];
  const uint32_t resetVector = vectors[1];
  __asm volatile(
      "msr msp, %0\n\t"
      "bx %1" ::"r"(stackTop),
      "r"(resetVector));
  __builtin_unreachable();
}
