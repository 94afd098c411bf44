// A process's run: every node it polls, and the one broker session they share. Each node is
// polled on a thread of its own, so that a node that is silent, floods its link or has vanished
// never delays another's readings, and so that a reload can end or start one node alone. When
// more bt:// nodes are listed than the adapter keeps links, those take turns for the links.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <variant>

#include "configuration.h"
#include "line_writer.h"
#include "monitor.h"

namespace orvane::monitor {

// How a running process takes a new config: when `fd` becomes readable (SIGHUP), `load` reads
// it again. The new config applies node by node: added nodes start, removed nodes are taken
// off the broker, changed nodes start again, and the others keep their connection and their
// beat. A config that would not start is refused with one line, the old one running on.
struct Reloading {
  int fd = -1;
  std::function<std::variant<Configuration, std::string>()> load;  // null: nothing to re-read
};

// Runs every node until `stopFd` becomes readable (or each run has ended). The exit status:
// the worst of the runs'.
int runConfiguration(const Configuration& configuration, const Timing& timing, int stopFd,
                     LineWriter& out, LineWriter& err, const Reloading& reloading = {});
// The same, with writers of its own for the two streams.
int runConfiguration(const Configuration& configuration, const Timing& timing, int stopFd,
                     std::FILE* out, std::FILE* err, const Reloading& reloading = {});

}  // namespace orvane::monitor
