// Standard-mode (100 kHz) SCL timing for the I2C controllers, worked out from clk_sys at
// compile time. The controller stretches the programmed counts: a high phase lasts
// HCNT + SPKLEN + 7 cycles and a low phase LCNT + 1.
#pragma once

#include <cstdint>

#include "board_clocks.h"

namespace platform::rp2040 {

struct I2cTiming {
  uint32_t hcnt;
  uint32_t lcnt;
  uint32_t spklen;
  uint32_t sdaHold;
};

constexpr uint32_t cyclesFor(uint32_t clockHz, uint32_t nanoseconds) {
  return static_cast<uint32_t>((static_cast<uint64_t>(clockHz) * nanoseconds + 999'999'999) /
                               1'000'000'000);
}

inline constexpr uint32_t kStandardModeMaxHz = 100'000;

// Splits the SCL period 47:53 high:low, which keeps both phases above the standard-mode
// minimums (4.0 us high, 4.7 us low) at 100 kHz.
constexpr I2cTiming standardModeTiming(uint32_t clockHz, uint32_t busHz) {
  const uint32_t period = clockHz / busHz;
  const uint32_t low = period * 53 / 100;
  const uint32_t high = period - low;
  const uint32_t spklen = cyclesFor(clockHz, 50);  // suppress spikes up to 50 ns
  return {
      .hcnt = high - spklen - 7,
      .lcnt = low - 1,
      .spklen = spklen,
      .sdaHold = cyclesFor(clockHz, 300),  // hold SDA 300 ns past SCL falling
  };
}

inline constexpr I2cTiming kI2cStandardTiming = standardModeTiming(kSysClockHz, kStandardModeMaxHz);
static_assert(kI2cStandardTiming.hcnt + kI2cStandardTiming.spklen + 7 >=
              cyclesFor(kSysClockHz, 4000));
static_assert(kI2cStandardTiming.lcnt + 1 >= cyclesFor(kSysClockHz, 4700));
static_assert(kI2cStandardTiming.hcnt + kI2cStandardTiming.spklen + 7 + kI2cStandardTiming.lcnt +
                  1 >=
              kSysClockHz / kStandardModeMaxHz);

}  // namespace platform::rp2040
