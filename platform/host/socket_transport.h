// The link over TCP: the listener on --listen and --port, each client a connected socket.
#pragma once

#include "link_transport.h"

namespace host::link {

Transport& socketTransport();

}  // namespace host::link
