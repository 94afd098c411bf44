// RESETS: holds each peripheral in reset until it is released.
#pragma once

#include "mmio.h"

namespace platform::rp2040::resets {

inline constexpr RegisterAddress RESETS_BASE = 0x4000C000;
// A set bit holds its peripheral in reset and a cleared bit releases it. Release is not instant:
// the registers may be used only once the same bit reads 1 in RESET_DONE.
inline constexpr RegisterAddress RESET = RESETS_BASE + 0x00;
// Selects which peripherals a watchdog restart puts back into reset. It is a different register
// from the WDSEL in the psm namespace, so keep the namespace in view where both headers are used.
inline constexpr RegisterAddress WDSEL = RESETS_BASE + 0x04;
inline constexpr RegisterAddress RESET_DONE = RESETS_BASE + 0x08;

// Bit positions shared by RESET, WDSEL and RESET_DONE.
inline constexpr uint32_t ADC = bit(0);
inline constexpr uint32_t BUSCTRL = bit(1);
inline constexpr uint32_t DMA = bit(2);
inline constexpr uint32_t I2C0 = bit(3);
inline constexpr uint32_t I2C1 = bit(4);
// A GPIO needs both this block and PADS_BANK0 out of reset, which is why the start-up code
// releases the two together.
inline constexpr uint32_t IO_BANK0 = bit(5);
inline constexpr uint32_t IO_QSPI = bit(6);
inline constexpr uint32_t JTAG = bit(7);
inline constexpr uint32_t PADS_BANK0 = bit(8);
inline constexpr uint32_t PADS_QSPI = bit(9);
inline constexpr uint32_t PIO0 = bit(10);
inline constexpr uint32_t PIO1 = bit(11);
inline constexpr uint32_t PLL_SYS = bit(12);
inline constexpr uint32_t PLL_USB = bit(13);
inline constexpr uint32_t PWM = bit(14);
inline constexpr uint32_t RTC = bit(15);
inline constexpr uint32_t SPI0 = bit(16);
inline constexpr uint32_t SPI1 = bit(17);
inline constexpr uint32_t SYSCFG = bit(18);
inline constexpr uint32_t SYSINFO = bit(19);
inline constexpr uint32_t TBMAN = bit(20);
inline constexpr uint32_t TIMER = bit(21);
inline constexpr uint32_t UART0 = bit(22);
inline constexpr uint32_t UART1 = bit(23);
inline constexpr uint32_t USBCTRL = bit(24);

}  // namespace platform::rp2040::resets
