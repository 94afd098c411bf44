// The monitor built where the Bluetooth headers were missing: bt:// is refused in one line.
#include "rfcomm_link.h"

namespace orvane::monitor {

std::variant<int, LinkFailure> openRfcomm(const RfcommAddress& /*address*/,
                                          std::chrono::milliseconds /*bound*/) {
  return LinkFailure{"this orvane-monitor was built without Bluetooth (libbluetooth-dev)", true};
}

}  // namespace orvane::monitor
