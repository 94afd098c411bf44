// The settings the node gives its module, each read first and written only if it differs (the
// module keeps them in flash, and flash wears).
#pragma once

#include <cstdint>

#include "command_session.h"

namespace platform::bt_module {

struct SettingsResult {
  bool silent = false;   // the module stopped answering part way
  bool refused = false;  // it refused at least one setting, or its address could not be read
  bool wrote = false;    // at least one setting was written
  // The data baud the module has set, which its data mode runs at from its next reset on; 0
  // if it did not say.
  uint32_t dataBaud = 0;
};

// `pin`: the pairing PIN, 4 to 16 digits.
SettingsResult makeSettings(Session& session, const char* pin);

}  // namespace platform::bt_module
