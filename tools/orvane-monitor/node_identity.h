// Who a node is, as Home Assistant keys it: the same for the same node whatever link reaches
// it, and different for two nodes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvane::monitor {

// A name a user gives a node: letters, digits, '_' and '-', at most this long.
inline constexpr size_t kMaxNodeIdLength = 64;
bool validNodeId(std::string_view id);

// "98:D3:31:FB:12:34" (either case) as "98:d3:31:fb:12:34"; nothing for anything else.
std::optional<std::string> parseBluetoothAddress(std::string_view text);

// A node id fit for an entity id: lower case, '-' as '_' ("Kitchen-2" is "kitchen_2").
std::string entityIdPart(std::string_view nodeId);

// The id a node is known by when only its Bluetooth address is given: "98d331fb1234".
std::string nodeIdFromBluetoothAddress(std::string_view address);

}  // namespace orvane::monitor
