// Everything one process of the monitor does: its nodes, each with what a run does with it,
// and the one broker session they all share.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mqtt_settings.h"
#include "node_description.h"
#include "run_settings.h"
#include "web/web_settings.h"

namespace orvane::monitor {

struct NodeSetup {
  NodeDescription node;
  RunSettings run;
  // The node's topics live under it (without a trailing '/') when the process has a broker.
  std::string topicPrefix;

  bool operator==(const NodeSetup&) const = default;
};

struct Configuration {
  std::vector<NodeSetup> nodes;
  std::optional<BrokerSettings> broker;
  // Every line of a node starts with its id (one process, many nodes).
  bool nameEachNode = false;
  // The links the adapter keeps at once (the file's bluetooth.links); more bt:// nodes than
  // that take turns for them.
  unsigned bluetoothLinks = kMaxBluetoothLinks;
  // The page and the metrics, for every node of the process.
  std::optional<WebSettings> web;
};

}  // namespace orvane::monitor
