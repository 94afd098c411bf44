// Many nodes in one monitor: each polled on a thread of its own, so that a node that is
// silent, floods its link or has vanished never delays another's readings. When more bt://
// nodes are listed than the adapter keeps links, those take turns for the links.
#pragma once

#include <cstdio>
#include <vector>

#include "monitor.h"
#include "options.h"

namespace orvane::monitor {

// Runs every node until `stopFd` becomes readable (or each run has ended). Each node's lines
// are named after its id. The exit status: the worst of the runs'.
int runNodes(const std::vector<Options>& nodes, const Timing& timing, int stopFd, std::FILE* out,
             std::FILE* err);

}  // namespace orvane::monitor
