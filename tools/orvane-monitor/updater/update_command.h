// `orvane-monitor --update FILE NODE`: the file read and checked, the image sent, the outcome
// told; its exit status.
#pragma once

#include "configuration.h"
#include "updater/update_sender.h"

namespace orvane::monitor {

// Progress and problems go to standard error, the outcome to standard output, a line each.
int runUpdate(const NodeSetup& setup, const UpdateTiming& timing, int stopFd);

}  // namespace orvane::monitor
