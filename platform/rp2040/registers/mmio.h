// Memory-mapped register access. Every peripheral on the APB/AHB-lite buses also answers at
// three alias windows that XOR, set or clear the written bits atomically, so a read-modify-write
// never races an interrupt handler touching other bits of the same register.
#pragma once

#include <cstdint>

namespace platform::rp2040 {

using RegisterAddress = uintptr_t;

inline constexpr RegisterAddress kAliasXor = 0x1000;
inline constexpr RegisterAddress kAliasSet = 0x2000;
inline constexpr RegisterAddress kAliasClear = 0x3000;

inline volatile uint32_t& reg(RegisterAddress address) {
  return *reinterpret_cast<volatile uint32_t*>(address);
}

inline uint32_t readReg(RegisterAddress address) {
  return reg(address);
}
inline void writeReg(RegisterAddress address, uint32_t value) {
  reg(address) = value;
}
inline void setBits(RegisterAddress address, uint32_t mask) {
  reg(address + kAliasSet) = mask;
}
inline void clearBits(RegisterAddress address, uint32_t mask) {
  reg(address + kAliasClear) = mask;
}

// Writes `value` into the bits of `mask` only, leaving the others as they are.
inline void writeMasked(RegisterAddress address, uint32_t value, uint32_t mask) {
  reg(address + kAliasXor) = (reg(address) ^ value) & mask;
}

constexpr uint32_t bit(unsigned n) {
  return 1U << n;
}

// A register field: its lowest bit and width, as the datasheet's tables give them.
struct Field {
  unsigned lsb;
  unsigned width;
  constexpr uint32_t mask() const { return ((width >= 32) ? ~0U : ((1U << width) - 1U)) << lsb; }
  constexpr uint32_t operator()(uint32_t value) const { return (value << lsb) & mask(); }
  constexpr uint32_t of(uint32_t registerValue) const { return (registerValue & mask()) >> lsb; }
};

}  // namespace platform::rp2040
