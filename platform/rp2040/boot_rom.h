// The boot ROM's public functions, found the way the datasheet says: through the halfword
// pointers at the bottom of the ROM and its table lookup function.
#pragma once

#include <cstdint>

namespace platform::rp2040::boot_rom {

constexpr uint32_t functionCode(char c1, char c2) {
  return static_cast<uint32_t>(static_cast<uint8_t>(c1)) |
         (static_cast<uint32_t>(static_cast<uint8_t>(c2)) << 8);
}

inline constexpr uint32_t kResetUsbBoot = functionCode('U', 'B');
inline constexpr uint32_t kConnectInternalFlash = functionCode('I', 'F');
inline constexpr uint32_t kFlashExitXip = functionCode('E', 'X');
inline constexpr uint32_t kFlashFlushCache = functionCode('F', 'C');
inline constexpr uint32_t kFlashEnterCmdXip = functionCode('C', 'X');
inline constexpr uint32_t kFlashRangeErase = functionCode('R', 'E');
inline constexpr uint32_t kFlashRangeProgram = functionCode('R', 'P');

// The ROM function with `code`, or 0 if this ROM has none.
uintptr_t function(uint32_t code);

// Restarts the chip into its USB boot loader (the mass-storage drive), as the ROM's
// reset_usb_boot(0, 0) does: all pins and interfaces as the boot loader chooses.
[[noreturn]] void resetToUsbBoot();

}  // namespace platform::rp2040::boot_rom
