// PL011 baud-rate divisors: clk_peri / (16 x baud) as a 16-bit integer part (UARTIBRD) and a
// 6-bit fraction (UARTFBRD), rounded to the nearest 1/64.
#pragma once

#include <cstdint>

namespace platform::rp2040 {

struct UartDivisor {
  uint32_t integer;
  uint32_t fraction;

  // The PL011 divides by 1 up to 65535 + 0/64; anything outside that it cannot be set to.
  constexpr bool fits() const {
    return integer >= 1 && integer <= 0xFFFF && fraction <= 63 &&
           (integer < 0xFFFF || fraction == 0);
  }
};

constexpr UartDivisor uartDivisor(uint32_t clockHz, uint32_t baud) {
  // Rounded in 1/64ths as a whole, so a fraction that rounds up to 64/64 carries into the
  // integer part instead of overflowing the 6-bit field.
  const uint64_t sixtyFourths = (8ULL * clockHz / baud + 1) / 2;
  const uint64_t integer = sixtyFourths >> 6;
  // Saturated so an out-of-range result reads as out of range rather than wrapping into one
  // that looks valid.
  return {integer > 0x1'0000 ? 0x1'0000U : static_cast<uint32_t>(integer),
          static_cast<uint32_t>(sixtyFourths & 0x3F)};
}

// The baud the divisor actually gives, for checking the error against the one asked for.
constexpr uint32_t uartBaudOf(uint32_t clockHz, UartDivisor divisor) {
  const uint64_t sixtyFourths = (static_cast<uint64_t>(divisor.integer) << 6) + divisor.fraction;
  return static_cast<uint32_t>((4ULL * clockHz + sixtyFourths / 2) / sixtyFourths);
}

// 133 MHz / (16 x 115200) = 72.157: 72 + 10/64, 0.001 % fast.
static_assert(uartDivisor(133'000'000, 115200).integer == 72);
static_assert(uartDivisor(133'000'000, 115200).fraction == 10);

}  // namespace platform::rp2040
