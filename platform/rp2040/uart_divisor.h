// PL011 baud-rate divisors: clk_peri / (16 x baud) as a 16-bit integer part and a 6-bit
// fraction, rounded to the nearest 1/64.
#pragma once

#include <cstdint>

namespace platform::rp2040 {

struct UartDivisor {
  uint32_t integer;
  uint32_t fraction;
};

constexpr UartDivisor uartDivisor(uint32_t clockHz, uint32_t baud) {
  // In 1/128ths so the fraction can be rounded to 1/64ths.
  const uint32_t scaled = static_cast<uint32_t>(8ULL * clockHz / baud);
  return {scaled >> 7, ((scaled & 0x7F) + 1) / 2};
}

// 133 MHz / (16 x 115200) = 72.157: 72 + 10/64, 0.03 % fast.
static_assert(uartDivisor(133'000'000, 115200).integer == 72);
static_assert(uartDivisor(133'000'000, 115200).fraction == 10);

}  // namespace platform::rp2040
