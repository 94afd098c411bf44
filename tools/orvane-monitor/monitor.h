// The run of orvane-monitor: connect, switch, poll, print, and keep going when the link drops.
#pragma once

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "line_writer.h"
#include "options.h"
#include "reading_sink.h"

namespace orvane::monitor {

inline constexpr int kExitOk = 0;       // done: the count reached, or an endless run stopped
inline constexpr int kExitFailure = 1;  // not done: no reading in time, no node, no switch
inline constexpr int kExitUsage = 2;    // bad arguments or log file

struct Timing {
  // How long the node has to start its answer to "1".
  std::chrono::milliseconds replyTimeout{2000};
  // A reply that is not whole by its layout's rule ends when the link is quiet this long; and
  // after bytes nobody asked for, the link must be quiet this long before the next request.
  std::chrono::milliseconds quietGap{200};
  // After a request went unanswered, how long the link must be quiet before the next one, so
  // that a late reply is not taken for the answer to it.
  std::chrono::milliseconds settleAfterTimeout{1000};
  // A link that sends unasked for this long without falling quiet is dropped and opened again.
  std::chrono::milliseconds quietLimit{2000};
  // Between two reads of bytes nobody asked for: a peer that streams is not followed byte by
  // byte.
  std::chrono::milliseconds drainPace{20};
  // The shortest time between two summaries of ignored bytes.
  std::chrono::milliseconds summaryEvery{10000};
  // Waits between attempts to get a lost link back: the first, doubled up to the last.
  std::chrono::milliseconds firstRetry{500};
  std::chrono::milliseconds longestRetry{30000};
};

// Runs until --count readings were printed, the run gives up (--timeout), or `stopFd` becomes
// readable (the signal handler writes to it). Readings go to `out`, problems to `err`, one
// line each; `label`, when given, names the node in each of them. The lines are never waited
// for: a reader that does not read loses lines (they are counted and told) but holds up
// nothing. `attached` are told everything after the sinks the options ask for. Returns the
// exit status.
int runMonitor(const Options& options, const Timing& timing, int stopFd, LineWriter& out,
               LineWriter& err, const std::string& label = "",
               std::vector<AttachedSink> attached = {});
// The same, with writers of its own for the two streams.
int runMonitor(const Options& options, const Timing& timing, int stopFd, std::FILE* out,
               std::FILE* err, const std::string& label = "",
               std::vector<AttachedSink> attached = {});

}  // namespace orvane::monitor
