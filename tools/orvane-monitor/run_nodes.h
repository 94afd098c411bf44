// A process's run: every node it polls, and the one broker session they share. Each node is
// polled on a thread of its own when there are several, so that a node that is silent, floods
// its link or has vanished never delays another's readings. When more bt:// nodes are listed
// than the adapter keeps links, those take turns for the links.
#pragma once

#include <cstdio>

#include "configuration.h"
#include "line_writer.h"
#include "monitor.h"

namespace orvane::monitor {

// Runs every node until `stopFd` becomes readable (or each run has ended). The exit status:
// the worst of the runs'.
int runConfiguration(const Configuration& configuration, const Timing& timing, int stopFd,
                     LineWriter& out, LineWriter& err);
// The same, with writers of its own for the two streams.
int runConfiguration(const Configuration& configuration, const Timing& timing, int stopFd,
                     std::FILE* out, std::FILE* err);

}  // namespace orvane::monitor
