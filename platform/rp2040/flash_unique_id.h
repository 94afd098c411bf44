// The board's one per-unit identity: the 64-bit unique ID of its QSPI flash.
#pragma once

#include <array>
#include <cstdint>

namespace platform::rp2040 {

using FlashUniqueId = std::array<uint8_t, 8>;  // most significant byte first

// Reads the ID with the flash's Read Unique ID command. Code runs from flash, so this leaves
// execute-in-place for the few microseconds it takes, from SRAM and with interrupts masked.
// Call once at start-up; false if the ROM lacks a flash function or the SSI never answered.
bool readFlashUniqueId(FlashUniqueId& id);

}  // namespace platform::rp2040
