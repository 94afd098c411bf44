// Hands the core to an image through its vector table, as a reset would: VTOR, the stack pointer
// from its first word, then its reset vector. Always inlined, because the boot block runs where
// it may call nothing.
#pragma once

#include <cstdint>

#include "registers/m0plus.h"

namespace platform::rp2040 {

[[noreturn, gnu::always_inline]] inline void enterImage(uintptr_t vectorTable) {
  writeReg(m0plus::VTOR, vectorTable);
  const auto* vectors = reinterpret_cast<const volatile uint32_t*>(vectorTable);
  const uint32_t stackTop = vectors[0];
  const uint32_t resetVector = vectors[1];
  __asm volatile(
      "msr msp, %0\n\t"
      "bx %1" ::"r"(stackTop),
      "r"(resetVector));
  __builtin_unreachable();
}

}  // namespace platform::rp2040
