// Brings the clock tree up to the figures in board_clocks.h and starts the microsecond tick.
#pragma once

namespace platform::rp2040 {

void startClocks();

}  // namespace platform::rp2040
