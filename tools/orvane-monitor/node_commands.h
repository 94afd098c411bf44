// The bytes a node takes: "1" asks for a record, "2" to "7" switch the three outputs, as the
// node's protocol (node_protocol.h) gives them.
#pragma once

#include <cstddef>
#include <optional>

#include "node_protocol.h"

namespace orvane::monitor {

using protocol::kMeasureCommand;
using protocol::kOutputCount;
using protocol::OutputLevel;
using protocol::switchCommand;
using protocol::switchOf;

// How many bytes may be sent since the last answered record (protocol::kReceiveQueueDepth).
inline constexpr size_t kNodeReceiveQueue = protocol::kReceiveQueueDepth;

}  // namespace orvane::monitor
