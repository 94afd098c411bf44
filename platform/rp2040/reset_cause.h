// What started the chip this time, for what is wired to it and powered with it.
#pragma once

namespace platform::rp2040 {

// True if power has just come up: a power-on (or brown-out) reset, and no watchdog restart
// since. The RUN pin, the debug port, the watchdog and the boot ROM's own restarts all leave
// the board powered.
bool poweredUpJustNow();

}  // namespace platform::rp2040
