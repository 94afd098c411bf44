// Makes a wired HC-05-class module what the node needs: named after its own address, slave,
// 115200 8N1 in data mode, the build's pairing PIN. Reached through command mode with KEY held
// high, at whatever baud the module has, so the baud is found by trying. Writes only what
// differs (the module keeps its settings in flash), then leaves the module in data mode.
//
// Modules differ in ways that cannot be asked, so every step works for each of them: some
// take commands only while KEY is high, others until their next reset; each boots for up to
// about a second after power-up or AT+RESET and reads KEY as its boot ends (high means full
// command mode at 38400 until the next reset).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "module_port.h"

namespace platform::bt_module {

// Data-mode baud the node runs the link at.
inline constexpr uint32_t kDataBaud = 115200;

// The bauds a module is looked for at, in this order: set up already, then the factory ones,
// then the rest the modules can be set to.
inline constexpr std::array<uint32_t, 10> kModuleBauds{115200, 9600,   38400,  19200,  57600,
                                                       4800,   230400, 460800, 921600, 1382400};

// However the module behaves, setting it up holds the caller at most this long: looking for
// it past a boot at every baud at the slowest replies, then reading and writing at the slowest
// replies. The caller keeps the watchdog fed until then.
inline constexpr uint64_t kSetupBoundUs = 10'000'000;

// Whether the module may still be booting when set-up begins.
enum class ModulePower : uint8_t {
  UpWithChip,  // both were just powered up together: the module may boot for a second yet
  Kept,        // only the chip was reset: the module booted long ago
};

enum class SetupOutcome : uint8_t {
  Done,             // every setting is as it should be
  SomeRefused,      // the module answered, but refused at least one setting
  WentSilent,       // the module stopped answering part way
  NotFound,         // no answer at any baud: absent, KEY not wired, or an unusual baud
  RemoteConnected,  // a remote device connected: nothing more was sent, so nothing reached it
};

struct SetupResult {
  SetupOutcome outcome;
  // The baud the module's data mode runs at from now on (once any reboot it is in is over), as
  // far as is known; the port is left at it.
  uint32_t dataBaud;
};

// A PIN the node may give a module: 4 to 16 digits, and not beginning with a factory PIN, since
// modules with 2.0 firmware keep only the first four.
constexpr bool isUsablePairingPin(std::string_view pin) {
  if (pin.size() < 4 || pin.size() > 16) return false;
  for (const char c : pin) {
    if (c < '0' || c > '9') return false;
  }
  const std::string_view firstFour(pin.data(), 4);
  return firstFour != "1234" && firstFour != "0000";
}

// `pin`: the pairing PIN, one that isUsablePairingPin() accepts. `power` says whether the
// module may still be booting; the port's clock counts from the chip's power-up. However it
// ends, KEY is low, the module is in data mode or rebooting into it (as far as a module that
// answers at all can be brought there), and the port is at the result's data baud. KEY is
// raised only while no remote device is connected, and once one connects set-up ends at once,
// leaving what the remote sent unread.
SetupResult setUpModule(ModulePort& port, const char* pin, ModulePower power);

}  // namespace platform::bt_module
