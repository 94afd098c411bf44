// IO_QSPI: the flash pins' function and overrides; only the chip select's is driven here.
#pragma once

#include "mmio.h"

namespace platform::rp2040::io_qspi {

inline constexpr RegisterAddress IO_QSPI_BASE = 0x40018000;
inline constexpr RegisterAddress GPIO_QSPI_SS_CTRL = IO_QSPI_BASE + 0x0C;

inline constexpr Field CTRL_OUTOVER{8, 2};
inline constexpr uint32_t OUTOVER_NORMAL = 0;
inline constexpr uint32_t OUTOVER_LOW = 2;
inline constexpr uint32_t OUTOVER_HIGH = 3;

}  // namespace platform::rp2040::io_qspi
