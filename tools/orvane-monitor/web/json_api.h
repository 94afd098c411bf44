// The JSON the page reads: every node's state, and a node's history.
#pragma once

#include <string>
#include <vector>

#include "node_store.h"

namespace orvane::monitor {

// {"read_only":false,"nodes":[{"id":...,"name":...,"link":...,"interval_s":2,"online":true,
//  "layout":"Orvane","last_seen_ms":...,"reading":{"time_ms":...,"temperature_c":21.5,
//  "humidity_pct":45,"pressure_pa":101300,"cut":[],"sensor":true},"outputs":[true,false,null],
//  "polls":10,"failures":0}]}; a cut value or one without a sensor is null.
std::string stateJson(const std::vector<NodeSnapshot>& nodes, bool readOnly);

// {"node":"kitchen","points":[[time_ms,temperature_c,humidity_pct,pressure_pa],...]}
std::string historyJson(const std::string& nodeId, const std::vector<HistoryPoint>& points);

}  // namespace orvane::monitor
