// The readings a node's CSV log already holds, so that the page's plot starts with them after
// the monitor restarts.
#pragma once

#include <string>
#include <vector>

#include "node_store.h"

namespace orvane::monitor {

// At most the last `count` rows of the log at `path`, oldest first. Only the end of the file
// is read; a missing file, or rows that are not the log's own, give nothing.
std::vector<HistoryPoint> readCsvHistory(const std::string& path, size_t count);

}  // namespace orvane::monitor
