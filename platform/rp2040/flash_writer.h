// Erasing and programming the board's own flash while the code runs from it. The boot ROM's
// range functions do the flash commands; while they run the flash cannot be read, so the call
// into them runs from SRAM with interrupts masked, and what is programmed is copied to SRAM
// first.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::rp2040::flash {

inline constexpr uintptr_t kXipBase = 0x10000000;
inline constexpr uint32_t kSectorBytes = 4096;
inline constexpr uint32_t kPageBytes = 256;

enum class WriteResult : uint8_t {
  Done,
  Misaligned,     // an offset not on a sector (erase) or page (program) boundary
  OutOfRange,     // past the end of the board's flash
  RomLacksRange,  // this boot ROM has no range function
};

// Sets the 4 KiB sector at `offset` (from the start of flash) to all 1s. Feeds the watchdog
// before it starts, so a run of erases never starves it.
WriteResult eraseSector(uint32_t offset, uint32_t flashBytes);

// Programs the 256 bytes at `data` into the page at `offset`: only 1 bits become 0, so the page
// must have been erased (or hold bits the data keeps). `data` may point into flash.
WriteResult programPage(uint32_t offset, const uint8_t* data, uint32_t flashBytes);

// Reads through execute-in-place, which sees what erase and program left (they flush the
// cache).
void read(uint32_t offset, uint8_t* out, size_t length);

}  // namespace platform::rp2040::flash
