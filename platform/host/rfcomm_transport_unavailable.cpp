// The node built where the Bluetooth headers were missing: --listen rfcomm: ends the start in
// one line.
#include "board.h"
#include "rfcomm_transport.h"

namespace host::link {

Transport& rfcommTransport() {
  failStart("--listen rfcomm: this node was built without Bluetooth (libbluetooth-dev)");
}

}  // namespace host::link
