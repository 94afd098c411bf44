#include "flash_unique_id.h"

#include "boot_rom.h"
#include "registers/io_qspi.h"
#include "registers/ssi.h"

namespace platform::rp2040 {
namespace {

constexpr uint8_t kReadUniqueId = 0x4B;
constexpr unsigned kDummyBytes = 4;
// The boot block's divider, which the ROM's XIP set-up does not keep.
constexpr uint32_t kFlashClockDivider = 4;
// Far more polls than one byte at the ROM's SCK takes; the SSI not answering means no ID.
constexpr unsigned kPollLimit = 10000;

using RomCall = void (*)();

struct FlashRom {
  RomCall connectInternalFlash;
  RomCall exitXip;
  RomCall flushCache;
  RomCall enterCmdXip;
};

// Everything from here to re-entering XIP runs from SRAM (the section is placed with .data)
// and is flattened so no helper is called back in flash. No switch statements: their tables
// would land in flash.
[[gnu::section(".ram_code.flash_unique_id"), gnu::noinline, gnu::flatten]] bool exchangeInRam(
    const FlashRom& rom, uint8_t* id) {
  rom.connectInternalFlash();
  rom.exitXip();
  writeMasked(io_qspi::GPIO_QSPI_SS_CTRL, io_qspi::CTRL_OUTOVER(io_qspi::OUTOVER_LOW),
              io_qspi::CTRL_OUTOVER.mask());
  bool answered = true;
  constexpr unsigned kFrames = 1 + kDummyBytes + 8;
  for (unsigned frame = 0; frame < kFrames && answered; ++frame) {
    unsigned polls = 0;
    while ((readReg(ssi::SR) & ssi::SR_TFNF) == 0 && ++polls < kPollLimit) {
    }
    writeReg(ssi::DR0, frame == 0 ? kReadUniqueId : 0);
    while ((readReg(ssi::SR) & ssi::SR_RFNE) == 0 && ++polls < kPollLimit) {
    }
    answered = polls < kPollLimit;
    const uint32_t received = readReg(ssi::DR0);
    if (frame > kDummyBytes) id[frame - kDummyBytes - 1] = static_cast<uint8_t>(received);
  }
  writeMasked(io_qspi::GPIO_QSPI_SS_CTRL, io_qspi::CTRL_OUTOVER(io_qspi::OUTOVER_HIGH),
              io_qspi::CTRL_OUTOVER.mask());
  rom.flushCache();
  rom.enterCmdXip();
  writeReg(ssi::SSIENR, 0);
  writeReg(ssi::BAUDR, ssi::BAUDR_SCKDV(kFlashClockDivider));
  writeReg(ssi::SSIENR, ssi::SSIENR_SSI_EN);
  return answered;
}

}  // namespace

bool readFlashUniqueId(FlashUniqueId& id) {
  const FlashRom rom{
      reinterpret_cast<RomCall>(boot_rom::function(boot_rom::kConnectInternalFlash)),
      reinterpret_cast<RomCall>(boot_rom::function(boot_rom::kFlashExitXip)),
      reinterpret_cast<RomCall>(boot_rom::function(boot_rom::kFlashFlushCache)),
      reinterpret_cast<RomCall>(boot_rom::function(boot_rom::kFlashEnterCmdXip)),
  };
  if (rom.connectInternalFlash == nullptr || rom.exitXip == nullptr || rom.flushCache == nullptr ||
      rom.enterCmdXip == nullptr) {
    return false;
  }
  uint32_t primask;
  __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
  const bool answered = exchangeInRam(rom, id.data());
  __asm volatile("msr primask, %0" ::"r"(primask) : "memory");
  return answered;
}

}  // namespace platform::rp2040
