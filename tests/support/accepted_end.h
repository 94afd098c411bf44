// The far end of a client's connection when the listener that took it is in this same
// process (a node run in a fuzz target or a board test): what that end holds, as the node
// will find it when it next looks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tcp_client.h"

namespace test_support {

// The descriptor this process accepted `client`'s connection on, from the listener on
// `listenerPort`; -1 while the connection waits in the backlog, or if its number is past
// those searched (the first 64).
int acceptedEndOf(const TcpClient& client, uint16_t listenerPort);

// Bytes that have reached the end `fd` and not been read; nothing if the kernel does not say
// (errno tells why).
std::optional<size_t> unreadBytes(int fd);

// Whether the peer's close or reset has reached the end `fd`; does not wait.
bool peerEndArrived(int fd);

}  // namespace test_support
