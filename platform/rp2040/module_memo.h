// Whether the Bluetooth module has been set up since power came up, kept in the watchdog's
// scratch registers: they survive the watchdog's restarts (the node's own, and the boot ROM's
// after a reflash), while a power-on or the RUN pin clears them. A restart that finds the memo
// skips the module's set-up, and with it the reboot that a module keeping command mode until a
// reset needs to leave it: a remote device is served within a few milliseconds.
//
// The memo speaks for the module that was set up, not for the one wired now. A module swapped
// while the chip kept its power is not set up until the chip's next power-up: it stays in data
// mode at its own data baud, so it carries requests only if that baud is the node's, and keeps
// its own name and PIN meanwhile.
#pragma once

#include <cstdint>

namespace platform::rp2040 {

// The data baud a finished set-up left the module at, or 0 if nothing trustworthy is kept.
uint32_t rememberedModuleBaud();
void rememberModuleSetUp(uint32_t dataBaud);
void forgetModuleSetUp();

}  // namespace platform::rp2040
