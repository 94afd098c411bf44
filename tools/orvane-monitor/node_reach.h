// What a node's entry reaches, so that one node listed twice is found however it was written:
// a TCP link by the addresses its host resolves to and its port, a serial device by its real
// path, a bt:// link and the node's Bluetooth address by that address. Every kind of link a
// node can have answers here, so that a new kind joins the comparison in this one place.
#pragma once

#include <string>
#include <vector>

#include "node_description.h"

namespace orvane::monitor {

struct Reached {
  std::string key;    // equal for two entries that reach the same thing
  std::string field;  // the setting that reaches it: "link" or "address"
  std::string shown;  // that setting as the user wrote it
};

// Everything the node's entry reaches; two entries are one node when any key is shared.
std::vector<Reached> reachedBy(const NodeDescription& node);

// The node's id as Home Assistant compares it (an entity id): "Kitchen" and "kitchen", or
// "a-b" and "a_b", are one.
std::string comparedId(const NodeDescription& node);

}  // namespace orvane::monitor
