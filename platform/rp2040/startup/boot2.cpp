// Second-stage boot block. The boot ROM copies the first 256 bytes of flash to the top of SRAM
// (0x20041F00), checks their CRC and runs them from there, with the flash interface still set
// for its own slow probing reads. This sets the SSI up for execute-in-place with the standard
// 03h Read Data command, which every 25-series serial flash (the board's W25Q16 among them)
// answers without any status-register set-up, then enters the image through its vector table.
//
// It runs from SRAM while flash is unusable, so it must not call anything: everything below
// is register writes that compile to inline stores.
#include <cstdint>

#include "enter_image.h"
#include "registers/ssi.h"

namespace {

using namespace platform::rp2040;

constexpr uintptr_t kImageVectorTable = 0x10000100;

constexpr uint32_t kFlashReadData = 0x03;
// SCK = clk_sys / 4: 33 MHz once clk_sys runs at 133 MHz, inside the 50 MHz the 03h command
// allows.
constexpr uint32_t kFlashClockDivider = 4;
constexpr uint32_t kAddressNibbles = 24 / 4;
constexpr uint32_t kFrameBits = 32;

}  // namespace

extern "C" [[noreturn, gnu::used, gnu::section(".boot2.entry")]] void orvane_boot2() {
  writeReg(ssi::SSIENR, 0);
  writeReg(ssi::BAUDR, ssi::BAUDR_SCKDV(kFlashClockDivider));
  writeReg(ssi::CTRLR0, ssi::CTRLR0_SPI_FRF(ssi::SPI_FRF_STD) | ssi::CTRLR0_DFS_32(kFrameBits - 1) |
                            ssi::CTRLR0_TMOD(ssi::TMOD_EEPROM_READ));
  writeReg(ssi::CTRLR1, ssi::CTRLR1_NDF(0));
  writeReg(ssi::SPI_CTRLR0,
           ssi::SPI_CTRLR0_XIP_CMD(kFlashReadData) | ssi::SPI_CTRLR0_ADDR_L(kAddressNibbles) |
               ssi::SPI_CTRLR0_INST_L(ssi::INST_L_8B) | ssi::SPI_CTRLR0_WAIT_CYCLES(0) |
               ssi::SPI_CTRLR0_TRANS_TYPE(ssi::TRANS_TYPE_1C1A));
  writeReg(ssi::SSIENR, ssi::SSIENR_SSI_EN);

  enterImage(kImageVectorTable);
}
