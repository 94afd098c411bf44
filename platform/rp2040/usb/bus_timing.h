// Two timing rules of the RP2040's USB controller, as figures the driver works from.
#pragma once

#include <cstdint>

#include "../board_clocks.h"

namespace platform::rp2040::usbctrl {

// A buffer control word is written twice, AVAILABLE last: the controller samples the word on
// clk_usb, so the rest of it must have settled for one clk_usb period, that is this many clk_sys
// cycles, before AVAILABLE follows.
constexpr uint32_t availableDelayCycles(uint32_t sysClockHz, uint32_t usbClockHz) {
  return (sysClockHz + usbClockHz - 1) / usbClockHz;
}
inline constexpr uint32_t kAvailableDelayCycles = availableDelayCycles(kSysClockHz, kUsbClockHz);
static_assert(kAvailableDelayCycles >= 1 && kAvailableDelayCycles <= 16);

// Erratum RP2040-E15: a bulk IN buffer made available near the end of a frame can, after bus
// errors, leave the controller answering nothing until it is reset. Arming stays clear of the
// last 200 us; the guard is wider by what the SOF interrupt may be late.
inline constexpr uint32_t kFrameMicroseconds = 1000;
inline constexpr uint32_t kFrameEndGuardMicroseconds = 200;
inline constexpr uint32_t kSofLatencyAllowanceMicroseconds = 50;
inline constexpr uint32_t kBulkInArmingWindowMicroseconds =
    kFrameMicroseconds - kFrameEndGuardMicroseconds - kSofLatencyAllowanceMicroseconds;

// `sinceSof` is the time since the last SOF taken; frames keep their 1 ms beat through a
// missed SOF, so the position in the frame is what is left over from whole frames.
constexpr bool bulkInArmingAllowed(uint32_t microsecondsSinceSof) {
  return microsecondsSinceSof % kFrameMicroseconds < kBulkInArmingWindowMicroseconds;
}

}  // namespace platform::rp2040::usbctrl
