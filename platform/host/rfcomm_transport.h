// The link over real Bluetooth: an RFCOMM listener of the kernel's on one of this machine's
// adapters (--listen rfcomm:CHANNEL), each client a connected RFCOMM socket.
#pragma once

#include "link_transport.h"

namespace host::link {

Transport& rfcommTransport();

}  // namespace host::link
