// UART0 and UART1 (an ARM PL011 each): identical blocks at two addresses.
#pragma once

#include "mmio.h"

namespace platform::rp2040::uart {

inline constexpr RegisterAddress UART0_BASE = 0x40034000;
inline constexpr RegisterAddress UART1_BASE = 0x40038000;

// Offsets from a UART's base.
inline constexpr RegisterAddress UARTDR = 0x00;
inline constexpr RegisterAddress UARTRSR = 0x04;
inline constexpr RegisterAddress UARTFR = 0x18;
inline constexpr RegisterAddress UARTIBRD = 0x24;
inline constexpr RegisterAddress UARTFBRD = 0x28;
inline constexpr RegisterAddress UARTLCR_H = 0x2C;
inline constexpr RegisterAddress UARTCR = 0x30;
inline constexpr RegisterAddress UARTIFLS = 0x34;
inline constexpr RegisterAddress UARTIMSC = 0x38;
inline constexpr RegisterAddress UARTICR = 0x44;

// UARTDR: received data and the error flags that came with it.
inline constexpr Field UARTDR_DATA{0, 8};
inline constexpr uint32_t UARTDR_FE = bit(8);
inline constexpr uint32_t UARTDR_PE = bit(9);
inline constexpr uint32_t UARTDR_BE = bit(10);
inline constexpr uint32_t UARTDR_OE = bit(11);

// UARTFR
inline constexpr uint32_t UARTFR_BUSY = bit(3);
inline constexpr uint32_t UARTFR_RXFE = bit(4);
inline constexpr uint32_t UARTFR_TXFF = bit(5);
inline constexpr uint32_t UARTFR_TXFE = bit(7);

// UARTLCR_H
inline constexpr uint32_t UARTLCR_H_FEN = bit(4);
inline constexpr Field UARTLCR_H_WLEN{5, 2};
inline constexpr uint32_t WLEN_8_BITS = 3;

// UARTCR
inline constexpr uint32_t UARTCR_UARTEN = bit(0);
inline constexpr uint32_t UARTCR_TXE = bit(8);
inline constexpr uint32_t UARTCR_RXE = bit(9);

// UARTIFLS
inline constexpr Field UARTIFLS_RXIFLSEL{3, 3};
inline constexpr uint32_t RXIFLSEL_ONE_EIGHTH = 0;

// UARTIMSC and UARTICR
inline constexpr uint32_t UART_INT_RX = bit(4);
inline constexpr uint32_t UART_INT_RT = bit(6);
inline constexpr uint32_t UART_INT_ALL = 0x7FF;

}  // namespace platform::rp2040::uart
