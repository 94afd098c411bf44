// Many nodes in one monitor: each polled on a thread of its own, so that a node that is
// silent, floods its link or has vanished never delays another's readings.
#pragma once

#include <cstdio>
#include <functional>
#include <vector>

#include "monitor.h"
#include "options.h"

namespace orvane::monitor {

// Runs every node until `stopFd` becomes readable (or each run has ended). Each node's lines
// are named after its id. The exit status: the worst of the runs'.
// `attach`, when given, makes the sinks each node's run is handed besides its own (by the
// node's place in `nodes`).
using AttachSinks = std::function<std::vector<AttachedSink>(size_t node)>;
int runNodes(const std::vector<Options>& nodes, const Timing& timing, int stopFd, std::FILE* out,
             std::FILE* err, const AttachSinks& attach = {});

}  // namespace orvane::monitor
