// The run of orvane-monitor: connect, switch, poll, print, and keep going when the link drops.
#pragma once

#include <chrono>
#include <cstdio>

#include "options.h"

namespace orvane::monitor {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;  // bad arguments, or a node not reachable at start

struct Timing {
  // How long the node has to start its answer to "1".
  std::chrono::milliseconds replyTimeout{2000};
  // A reply that is not whole by its layout's rule ends when the link is quiet this long.
  std::chrono::milliseconds quietGap{200};
  // Waits between attempts to get a lost link back: the first, doubled up to the last.
  std::chrono::milliseconds firstRetry{500};
  std::chrono::milliseconds longestRetry{30000};
};

// Runs until --count readings were printed or `stopFd` becomes readable (the signal handler
// writes to it). Readings go to `out`, problems to `err`, one line each. Returns the exit
// status.
int runMonitor(const Options& options, const Timing& timing, int stopFd, std::FILE* out,
               std::FILE* err);

}  // namespace orvane::monitor
