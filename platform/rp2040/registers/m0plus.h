// Cortex-M0+ private peripherals: the interrupt controller and the vector table offset.
#pragma once

#include "mmio.h"

namespace platform::rp2040::m0plus {

inline constexpr RegisterAddress PPB_BASE = 0xE0000000;
inline constexpr RegisterAddress NVIC_ISER = PPB_BASE + 0xE100;
inline constexpr RegisterAddress NVIC_ICER = PPB_BASE + 0xE180;
inline constexpr RegisterAddress NVIC_ICPR = PPB_BASE + 0xE280;
inline constexpr RegisterAddress VTOR = PPB_BASE + 0xED08;

// The chip's interrupt lines, as numbered in the vector table after the 16 system entries.
enum class Irq : unsigned {
  TIMER_IRQ_0 = 0,
  TIMER_IRQ_1 = 1,
  TIMER_IRQ_2 = 2,
  TIMER_IRQ_3 = 3,
  PWM_IRQ_WRAP = 4,
  USBCTRL_IRQ = 5,
  XIP_IRQ = 6,
  PIO0_IRQ_0 = 7,
  PIO0_IRQ_1 = 8,
  PIO1_IRQ_0 = 9,
  PIO1_IRQ_1 = 10,
  DMA_IRQ_0 = 11,
  DMA_IRQ_1 = 12,
  IO_IRQ_BANK0 = 13,
  IO_IRQ_QSPI = 14,
  SIO_IRQ_PROC0 = 15,
  SIO_IRQ_PROC1 = 16,
  CLOCKS_IRQ = 17,
  SPI0_IRQ = 18,
  SPI1_IRQ = 19,
  UART0_IRQ = 20,
  UART1_IRQ = 21,
  ADC_IRQ_FIFO = 22,
  I2C0_IRQ = 23,
  I2C1_IRQ = 24,
  RTC_IRQ = 25,
};
inline constexpr unsigned kIrqCount = 32;  // lines the vector table reserves room for

inline void enableIrq(Irq irq) {
  const uint32_t mask = bit(static_cast<unsigned>(irq));
  writeReg(NVIC_ICPR, mask);
  writeReg(NVIC_ISER, mask);
}

inline void disableIrq(Irq irq) {
  writeReg(NVIC_ICER, bit(static_cast<unsigned>(irq)));
}

}  // namespace platform::rp2040::m0plus
