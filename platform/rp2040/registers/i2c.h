// I2C0 and I2C1 (a DW_apb_i2c each): identical blocks at two addresses.
#pragma once

#include "mmio.h"

namespace platform::rp2040::i2c {

inline constexpr RegisterAddress I2C0_BASE = 0x40044000;
inline constexpr RegisterAddress I2C1_BASE = 0x40048000;

// Offsets from a controller's base.
inline constexpr RegisterAddress IC_CON = 0x00;
inline constexpr RegisterAddress IC_TAR = 0x04;
// One address, two FIFOs: a write queues a command for the bus, a read takes the oldest received
// byte.
inline constexpr RegisterAddress IC_DATA_CMD = 0x10;
inline constexpr RegisterAddress IC_SS_SCL_HCNT = 0x14;
inline constexpr RegisterAddress IC_SS_SCL_LCNT = 0x18;
inline constexpr RegisterAddress IC_INTR_MASK = 0x30;
// Unaffected by IC_INTR_MASK, so events can be polled here with every interrupt masked.
inline constexpr RegisterAddress IC_RAW_INTR_STAT = 0x34;
inline constexpr RegisterAddress IC_RX_TL = 0x38;
inline constexpr RegisterAddress IC_TX_TL = 0x3C;
inline constexpr RegisterAddress IC_CLR_INTR = 0x40;
// The IC_CLR registers clear by being read. This one also clears IC_TX_ABRT_SOURCE and lets the TX
// FIFO accept data again, so read the source first.
inline constexpr RegisterAddress IC_CLR_TX_ABRT = 0x54;
inline constexpr RegisterAddress IC_CLR_STOP_DET = 0x60;
inline constexpr RegisterAddress IC_ENABLE = 0x6C;
inline constexpr RegisterAddress IC_STATUS = 0x70;
inline constexpr RegisterAddress IC_TXFLR = 0x74;
inline constexpr RegisterAddress IC_RXFLR = 0x78;
inline constexpr RegisterAddress IC_SDA_HOLD = 0x7C;
inline constexpr RegisterAddress IC_TX_ABRT_SOURCE = 0x80;
// The controller's actual state. IC_ENABLE only holds the request, which takes effect later if a
// transfer is running.
inline constexpr RegisterAddress IC_ENABLE_STATUS = 0x9C;
inline constexpr RegisterAddress IC_FS_SPKLEN = 0xA0;

// IC_CON
inline constexpr uint32_t IC_CON_MASTER_MODE = bit(0);
inline constexpr Field IC_CON_SPEED{1, 2};
inline constexpr uint32_t IC_CON_SPEED_STANDARD = 1;
inline constexpr uint32_t IC_CON_IC_RESTART_EN = bit(5);
inline constexpr uint32_t IC_CON_IC_SLAVE_DISABLE = bit(6);
// Holds TX_EMPTY back until the last byte has left the shift register, not merely the FIFO.
inline constexpr uint32_t IC_CON_TX_EMPTY_CTRL = bit(8);

// IC_DATA_CMD
inline constexpr Field IC_DATA_CMD_DAT{0, 8};
// Each received byte needs its own read command. A lone one-byte read is READ with STOP, 0x300;
// after written bytes it also carries RESTART, 0x700.
inline constexpr uint32_t IC_DATA_CMD_CMD_READ = bit(8);
inline constexpr uint32_t IC_DATA_CMD_STOP = bit(9);
inline constexpr uint32_t IC_DATA_CMD_RESTART = bit(10);

// IC_RAW_INTR_STAT
inline constexpr uint32_t IC_RAW_INTR_STAT_TX_EMPTY = bit(4);
inline constexpr uint32_t IC_RAW_INTR_STAT_TX_ABRT = bit(6);
inline constexpr uint32_t IC_RAW_INTR_STAT_STOP_DET = bit(9);

// IC_ENABLE
inline constexpr uint32_t IC_ENABLE_ENABLE = bit(0);
// Set together with ENABLE. The hardware clears it once the abort is done, so it doubles as the
// completion flag.
inline constexpr uint32_t IC_ENABLE_ABORT = bit(1);

// IC_STATUS
inline constexpr uint32_t IC_STATUS_TFNF = bit(1);

// IC_ENABLE_STATUS
inline constexpr uint32_t IC_ENABLE_STATUS_IC_EN = bit(0);

// IC_SDA_HOLD
inline constexpr Field IC_SDA_HOLD_IC_SDA_TX_HOLD{0, 16};

// IC_TX_ABRT_SOURCE
inline constexpr uint32_t IC_TX_ABRT_SOURCE_ABRT_7B_ADDR_NOACK = bit(0);
// The address was acknowledged but a data byte after it was not.
inline constexpr uint32_t IC_TX_ABRT_SOURCE_ABRT_TXDATA_NOACK = bit(3);

}  // namespace platform::rp2040::i2c
