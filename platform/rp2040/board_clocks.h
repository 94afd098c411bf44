// The clock tree the start-up code builds, as compile-time figures the peripheral code divides
// down from. Changing a PLL setting here changes every baud rate and bus timing with it.
#pragma once

#include <cstdint>

#ifndef ORVANE_CRYSTAL_HZ
#error "the board's crystal frequency is handed to the backend as ORVANE_CRYSTAL_HZ"
#endif

namespace platform::rp2040 {

// The board's crystal, which the build hands down from the board's facts.
inline constexpr uint32_t kCrystalHz = ORVANE_CRYSTAL_HZ;

struct PllSetting {
  uint32_t refdiv;
  uint32_t fbdiv;
  uint32_t postdiv1;
  uint32_t postdiv2;

  constexpr uint32_t vcoHz() const { return kCrystalHz / refdiv * fbdiv; }
  constexpr uint32_t outputHz() const { return vcoHz() / (postdiv1 * postdiv2); }
  constexpr bool valid() const {
    return vcoHz() >= 750'000'000 && vcoHz() <= 1'600'000'000 && fbdiv >= 16 && fbdiv <= 320 &&
           postdiv1 >= 1 && postdiv1 <= 7 && postdiv2 >= 1 && postdiv2 <= postdiv1;
  }
};

// 1596 MHz / 6 / 2 = 133 MHz.
inline constexpr PllSetting kSystemPll{1, 133, 6, 2};
// 1200 MHz / 5 / 5 = 48 MHz, as USB needs.
inline constexpr PllSetting kUsbPll{1, 100, 5, 5};

static_assert(kSystemPll.valid() && kSystemPll.outputHz() == 133'000'000);
static_assert(kUsbPll.valid() && kUsbPll.outputHz() == 48'000'000);

inline constexpr uint32_t kRefClockHz = kCrystalHz;
inline constexpr uint32_t kSysClockHz = kSystemPll.outputHz();
inline constexpr uint32_t kPeriClockHz = kSysClockHz;
inline constexpr uint32_t kUsbClockHz = kUsbPll.outputHz();

// The timer counts microseconds from clk_ref through the watchdog's tick divider.
inline constexpr uint32_t kTimerTickHz = 1'000'000;
static_assert(kRefClockHz % kTimerTickHz == 0);

}  // namespace platform::rp2040
