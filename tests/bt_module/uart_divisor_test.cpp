/*
 * Compares a divisor made in integer steps with one worked out in floating point, then fixes the
 * edge cases at compile time. Both sides are compared as a count of sixty-fourths, integer x 64 +
 * fraction. A divisor fits from 64 of them up to 65535 x 64, and the last test turns one back into
 * a baud.
 */
#include "uart_divisor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace platform::rp2040 {
namespace {

// What the divisor should be: clk / (16 x baud) to the nearest 1/64, worked out in floating
// point rather than the header's integer steps.
double nearestSixtyFourths(uint32_t clockHz, uint32_t baud) {
  // Counting in sixty-fourths turns the division by 16 into a factor of 64 / 16 = 4.
  return std::round(static_cast<double>(clockHz) * 4.0 / baud);
}

TEST(UartDivisor, RoundsToTheNearestSixtyFourthAndCarriesIntoTheIntegerPart) {
  const std::vector<uint32_t> clocks{133'000'000, 125'000'000, 48'000'000, 12'000'000};
  const std::vector<uint32_t> bauds{1200,  1247,   1462,   4800,   9600,   19200,  38400,
                                    57600, 115200, 230400, 460800, 921600, 1382400};
  for (const uint32_t clock : clocks) {
    for (const uint32_t baud : bauds) {
      const UartDivisor divisor = uartDivisor(clock, baud);
      const double expected = nearestSixtyFourths(clock, baud);
      // Of these pairs, only 12 MHz at 921600 (52) and at 1382400 (35) falls outside.
      if (expected < 64 || expected > 0xFFFF * 64) {
        EXPECT_FALSE(divisor.fits()) << clock << " Hz, " << baud << " baud";
        continue;
      }
      EXPECT_TRUE(divisor.fits()) << clock << " Hz, " << baud << " baud";
      // 6665 + 64/64 has the same sum as 6666 + 0/64, so the sum check below would miss a fraction
      // that did not carry.
      EXPECT_LE(divisor.fraction, 63U) << clock << " Hz, " << baud << " baud";
      EXPECT_EQ(divisor.integer * 64.0 + divisor.fraction, expected)
          << clock << " Hz, " << baud << " baud";
    }
  }
}

TEST(UartDivisor, AFractionThatRoundsUpToAWholeOneCarries) {
  // 133 MHz / (16 x 1247) = 6665.998: 6666 + 0/64, where rounding the fraction on its own
  // gave 64/64 in a 6-bit field.
  static_assert(uartDivisor(133'000'000, 1247).integer == 6666);
  static_assert(uartDivisor(133'000'000, 1247).fraction == 0);
  // 125 MHz x 4 / 1201 = 416319.73, which rounds to 416320 = 6505 x 64: another carry.
  static_assert(uartDivisor(125'000'000, 1201).integer == 6505);
}

TEST(UartDivisor, RefusesWhatThePl011CannotDivideBy) {
  static_assert(!uartDivisor(12'000'000, 1'000'000).fits(), "below 1");
  static_assert(!uartDivisor(133'000'000, 100).fits(), "above 65535");
  static_assert(!UartDivisor{0xFFFF, 1}.fits(), "65535 takes no fraction");
  static_assert(UartDivisor{0xFFFF, 0}.fits());
  static_assert(UartDivisor{1, 0}.fits());
}

TEST(UartDivisor, GivesBackTheBaudItMakes) {
  const UartDivisor divisor = uartDivisor(133'000'000, 115200);
  EXPECT_EQ(uartBaudOf(133'000'000, divisor), 115201U);  // 72 + 10/64: 0.001 % fast
}

}  // namespace
}  // namespace platform::rp2040
