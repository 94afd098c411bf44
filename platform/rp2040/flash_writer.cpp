#include "flash_writer.h"

#include <cstring>

#include "boot_rom.h"
#include "chip_watchdog.h"
#include "registers/ssi.h"

namespace platform::rp2040::flash {
namespace {

// The boot block's divider, which the ROM's XIP set-up does not keep.
constexpr uint32_t kFlashClockDivider = 4;
// The 25-series' 4 KiB sector erase, for the ROM to use for every sector.
constexpr uint8_t kSectorEraseCommand = 0x20;

using RomCall = void (*)();
using RangeErase = void (*)(uint32_t offset, size_t count, uint32_t blockSize, uint8_t blockCmd);
using RangeProgram = void (*)(uint32_t offset, const uint8_t* data, size_t count);

struct FlashRom {
  RomCall connectInternalFlash;
  RomCall exitXip;
  RomCall flushCache;
  RomCall enterCmdXip;
  RangeErase rangeErase;
  RangeProgram rangeProgram;

  bool complete() const {
    return connectInternalFlash != nullptr && exitXip != nullptr && flushCache != nullptr &&
           enterCmdXip != nullptr && rangeErase != nullptr && rangeProgram != nullptr;
  }
};

// What is programmed waits here: the flash cannot be read while it is being written.
alignas(4) uint8_t pageInRam[kPageBytes];

FlashRom lookUpRom() {
  return FlashRom{
      reinterpret_cast<RomCall>(boot_rom::function(boot_rom::kConnectInternalFlash)),
      reinterpret_cast<RomCall>(boot_rom::function(boot_rom::kFlashExitXip)),
      reinterpret_cast<RomCall>(boot_rom::function(boot_rom::kFlashFlushCache)),
      reinterpret_cast<RomCall>(boot_rom::function(boot_rom::kFlashEnterCmdXip)),
      reinterpret_cast<RangeErase>(boot_rom::function(boot_rom::kFlashRangeErase)),
      reinterpret_cast<RangeProgram>(boot_rom::function(boot_rom::kFlashRangeProgram)),
  };
}

// From leaving XIP to entering it again everything runs from SRAM (the section is placed with
// .data) and is flattened so no helper is called back in flash. No switch statements: their
// tables would land in flash.
[[gnu::section(".ram_code.flash_writer"), gnu::noinline, gnu::flatten]] void writeInRam(
    const FlashRom& rom, uint32_t offset, const uint8_t* pageOrNull) {
  rom.connectInternalFlash();
  rom.exitXip();
  if (pageOrNull == nullptr) {
    rom.rangeErase(offset, kSectorBytes, kSectorBytes, kSectorEraseCommand);
  } else {
    rom.rangeProgram(offset, pageOrNull, kPageBytes);
  }
  rom.flushCache();
  rom.enterCmdXip();
  writeReg(ssi::SSIENR, 0);
  writeReg(ssi::BAUDR, ssi::BAUDR_SCKDV(kFlashClockDivider));
  writeReg(ssi::SSIENR, ssi::SSIENR_SSI_EN);
}

WriteResult write(uint32_t offset, const uint8_t* pageOrNull) {
  const FlashRom rom = lookUpRom();
  if (!rom.complete()) return WriteResult::RomLacksRange;
  feedWatchdog();
  uint32_t primask;
  __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
  writeInRam(rom, offset, pageOrNull);
  __asm volatile("msr primask, %0" ::"r"(primask) : "memory");
  feedWatchdog();
  return WriteResult::Done;
}

}  // namespace

WriteResult eraseSector(uint32_t offset, uint32_t flashBytes) {
  if (offset % kSectorBytes != 0) return WriteResult::Misaligned;
  if (offset >= flashBytes || flashBytes - offset < kSectorBytes) return WriteResult::OutOfRange;
  return write(offset, nullptr);
}

WriteResult programPage(uint32_t offset, const uint8_t* data, uint32_t flashBytes) {
  if (offset % kPageBytes != 0) return WriteResult::Misaligned;
  if (offset >= flashBytes || flashBytes - offset < kPageBytes) return WriteResult::OutOfRange;
  std::memcpy(pageInRam, data, kPageBytes);
  return write(offset, pageInRam);
}

void read(uint32_t offset, uint8_t* out, size_t length) {
  std::memcpy(out, reinterpret_cast<const uint8_t*>(kXipBase + offset), length);
}

}  // namespace platform::rp2040::flash
