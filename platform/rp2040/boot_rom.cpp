#include "boot_rom.h"

#include "backend.h"
#include "boot_stage/warm_record.h"
#include "chip_watchdog.h"

namespace platform::rp2040::boot_rom {
namespace {

constexpr uintptr_t kFunctionTablePointer = 0x14;
constexpr uintptr_t kTableLookupPointer = 0x18;

using TableLookup = uintptr_t (*)(const uint16_t* table, uint32_t code);

// The ROM sits at address 0; an opaque address keeps the compiler from treating a read there
// as a null dereference.
uint16_t romHalfword(uintptr_t address) {
  __asm volatile("" : "+r"(address));
  return *reinterpret_cast<const volatile uint16_t*>(address);
}

}  // namespace

uintptr_t function(uint32_t code) {
  const auto lookup = reinterpret_cast<TableLookup>(romHalfword(kTableLookupPointer));
  const auto* table = reinterpret_cast<const uint16_t*>(romHalfword(kFunctionTablePointer));
  return lookup(table, code);
}

void resetToUsbBoot() {
  using ResetUsbBoot = void (*)(uint32_t gpioActivityPinMask, uint32_t disableInterfaceMask);
  const uintptr_t entry = function(kResetUsbBoot);
  // The ROM restarts the chip its own way; a countdown of ours still running would then depend
  // on what the ROM does with the watchdog, and could restart it into this image instead.
  if (entry != 0) {
    stopWatchdog();
    // A copy onto the boot ROM's drive may rewrite the running slot's image, and the ROM
    // restarts by the watchdog afterwards: the next start must hash it.
    warm_record::clear();
    reinterpret_cast<ResetUsbBoot>(entry)(0, 0);
  }
  panic("boot ROM has no reset_usb_boot");
}

}  // namespace platform::rp2040::boot_rom
