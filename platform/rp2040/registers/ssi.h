// XIP SSI: the DW_apb_ssi that the execute-in-place cache fetches flash contents through.
#pragma once

#include "mmio.h"

namespace platform::rp2040::ssi {

inline constexpr RegisterAddress XIP_SSI_BASE = 0x18000000;
inline constexpr RegisterAddress CTRLR0 = XIP_SSI_BASE + 0x00;
inline constexpr RegisterAddress CTRLR1 = XIP_SSI_BASE + 0x04;
inline constexpr RegisterAddress SSIENR = XIP_SSI_BASE + 0x08;
inline constexpr RegisterAddress BAUDR = XIP_SSI_BASE + 0x14;
inline constexpr RegisterAddress SR = XIP_SSI_BASE + 0x28;
inline constexpr RegisterAddress DR0 = XIP_SSI_BASE + 0x60;
inline constexpr RegisterAddress RX_SAMPLE_DLY = XIP_SSI_BASE + 0xF0;
inline constexpr RegisterAddress SPI_CTRLR0 = XIP_SSI_BASE + 0xF4;

// CTRLR0
inline constexpr Field CTRLR0_TMOD{8, 2};
inline constexpr uint32_t TMOD_EEPROM_READ = 3;
inline constexpr Field CTRLR0_DFS_32{16, 5};  // frame size minus one
inline constexpr Field CTRLR0_SPI_FRF{21, 2};
inline constexpr uint32_t SPI_FRF_STD = 0;

// CTRLR1
inline constexpr Field CTRLR1_NDF{0, 16};  // frames per transfer minus one

// SSIENR
inline constexpr uint32_t SSIENR_SSI_EN = bit(0);

// SR
inline constexpr uint32_t SR_TFNF = bit(1);
inline constexpr uint32_t SR_RFNE = bit(3);

// BAUDR
inline constexpr Field BAUDR_SCKDV{0, 16};  // even divider of clk_sys

// SPI_CTRLR0
inline constexpr Field SPI_CTRLR0_TRANS_TYPE{0, 2};
inline constexpr uint32_t TRANS_TYPE_1C1A = 0;   // command and address on one line
inline constexpr Field SPI_CTRLR0_ADDR_L{2, 4};  // address length in 4-bit units
inline constexpr Field SPI_CTRLR0_INST_L{8, 2};
inline constexpr uint32_t INST_L_8B = 2;
inline constexpr Field SPI_CTRLR0_WAIT_CYCLES{11, 5};
inline constexpr Field SPI_CTRLR0_XIP_CMD{24, 8};

}  // namespace platform::rp2040::ssi
