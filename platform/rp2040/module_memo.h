// Whether the Bluetooth module has been set up since power came up, kept in the watchdog's
// scratch registers: they survive the watchdog's restarts (the node's own, and the boot ROM's
// after a reflash), while a power-on or the RUN pin clears them. A restart that finds the memo
// skips the module's set-up, and with it the reboot that a module keeping command mode until a
// reset needs to leave it: a remote device is served within a few milliseconds.
//
// The memo is kept with a fingerprint of what the image gives the module (its pairing PIN), so
// an image flashed with other settings (a new PIN over USB, then the boot ROM's watchdog
// restart) sets the module up again rather than trust an older image's work.
//
// The memo speaks for the module that was set up, not for the one wired now. A module swapped
// while the chip kept its power is not set up until the chip's next power-up: it stays in data
// mode at its own data baud, so it carries requests only if that baud is the node's, and keeps
// its own name and PIN meanwhile.
#pragma once

#include <cstdint>

namespace platform::rp2040 {

// What an image gives its module, as a number that differs when any of it does.
constexpr uint32_t moduleSettingsFingerprint(const char* pin, uint32_t dataBaud) {
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char* c = pin; *c != '\0'; ++c) hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619u;
  return (hash ^ dataBaud) * 16777619u;
}

// The data baud a finished set-up with these settings left the module at, or 0 if nothing
// trustworthy is kept for them.
uint32_t rememberedModuleBaud(uint32_t fingerprint);
void rememberModuleSetUp(uint32_t dataBaud, uint32_t fingerprint);
void forgetModuleSetUp();

}  // namespace platform::rp2040
