// The resident boot stage: the boot block enters it through its vector table at flash offset
// 0x100. It picks the slot to start (see docs/firmware-update.md), marks a fresh image as tried,
// and hands the chip over to the image's own reset path as the boot block would have: VTOR at
// the image's vector table, the stack from its first word, its reset vector entered.
//
// The chip is left as the image's start-up expects it: the crystal and PLL_SYS running with
// clk_sys on them (the image's clock start-up takes the tree from there, as after any restart
// that kept the clocks), the XIP SSI as the boot block set it, interrupts as the ROM left them,
// and nothing else touched: no peripheral out of reset beyond the PLL, no watchdog scratch
// register, no pin.
#include <cstdint>
#include <cstring>

#include "backend.h"
#include "boot_rom.h"
#include "boot_slot.h"
#include "enter_image.h"
#include "fast_clock.h"

extern "C" {
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern const uint32_t __data_load[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];
extern uint32_t __stack_top[];
[[noreturn]] void orvane_boot_stage_reset();
}

namespace {
using namespace platform::rp2040;
}  // namespace

// Only the stack and reset entries: the boot stage runs with every exception masked, and a
// fault here stops the core in the lockup a debugger sees.
[[gnu::section(".vectors"), gnu::used]] extern const uintptr_t orvane_boot_stage_vectors[2] = {
    reinterpret_cast<uintptr_t>(__stack_top),
    reinterpret_cast<uintptr_t>(&orvane_boot_stage_reset),
};

extern "C" [[noreturn]] void orvane_boot_stage_reset() {
  std::memcpy(__data_start, __data_load,
              static_cast<size_t>(__data_end - __data_start) * sizeof(uint32_t));
  std::memset(__bss_start, 0, static_cast<size_t>(__bss_end - __bss_start) * sizeof(uint32_t));
  (void)boot_stage::runFromSystemPll();
  const boot_stage::Choice choice = boot_stage::chooseAndMarkSlot();
  if (!choice.found) boot_rom::resetToUsbBoot();
  enterImage(choice.vectorTable);
}

namespace platform {

// Nothing in the boot stage reports: a boot ROM without a function it needs leaves the core
// halted here, where a debugger finds the message.
[[noreturn]] void panic(const char* message) {
  __asm volatile("" ::"r"(message));
  __asm volatile("cpsid i" ::: "memory");
  for (;;) __asm volatile("wfi");
}

}  // namespace platform
