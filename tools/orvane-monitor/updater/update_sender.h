// Sends an update file's image to a node: HELLO, the entry for the node's free slot, HEADER,
// the data stop-and-wait, FINISH and START; over a link that drops it opens the link again
// and goes on where the node says it is. A node taken into update mode is told to LEAVE on
// every end but its STARTING and a link that is gone.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "node_description.h"
#include "updater/update_file.h"

namespace orvane::monitor {

// The exit statuses of an update.
inline constexpr int kUpdateStarted = 0;  // the node said STARTING
inline constexpr int kUpdateNotDone = 1;  // no link, no answer, interrupted, a confused node
inline constexpr int kUpdateBadNode = 2;  // NODE names no link (as kExitUsage)
inline constexpr int kUpdateBadFile = 3;  // unreadable, malformed, or no entry for the slot
inline constexpr int kUpdateRefused = 4;  // the node (or this program, for it) refused it

struct UpdateTiming {
  // A request without a reply this long is sent again, at most `resends` times.
  std::chrono::milliseconds replyWait{2000};
  unsigned resends = 5;
  // A link lost mid-update is opened again this often at most, after waits of the first,
  // doubled up to the longest; the count starts again once the node takes more data.
  unsigned reconnects = 5;
  std::chrono::milliseconds firstBackoff{1000};
  std::chrono::milliseconds longestBackoff{8000};
  // A progress line at every this many per cent sent.
  unsigned progressStep = 10;
};

// Lines for the user: progress and problems (`say`), and the outcome when the node starts
// the image (`done`).
struct UpdateOutput {
  std::function<void(const std::string&)> say;
  std::function<void(const std::string&)> done;
};

// Runs the update to its end, or until `stopFd` becomes readable; its exit status.
int sendUpdate(const NodeDescription& node, const UpdateFile& file, const UpdateTiming& timing,
               int stopFd, const UpdateOutput& output);

}  // namespace orvane::monitor
