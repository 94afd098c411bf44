// The nodes in Prometheus's text exposition format 0.0.4.
#pragma once

#include <string>
#include <vector>

#include "node_store.h"

namespace orvane::monitor {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// A reading this many intervals old is no longer exported: a node that went away must not
// show its last values for ever.
inline constexpr double kStaleIntervals = 3;

// Without timestamps on the samples, so that Prometheus marks a series stale the moment it
// is left out. `now` decides which readings are too old.
std::string metricsText(const std::vector<NodeSnapshot>& nodes, EpochMs now,
                        const std::string& version);

}  // namespace orvane::monitor
