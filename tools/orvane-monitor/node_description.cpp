#include "node_description.h"

#include "mqtt_topics.h"
#include "node_identity.h"
#include "shown_value.h"
#include "value_parts.h"

namespace orvane::monitor {
namespace {

constexpr std::string_view kTcpScheme = "tcp://";

}  // namespace

std::variant<NodeAddress, std::string> parseNodeAddress(std::string_view text) {
  if (text.empty()) return std::string("the node address is empty");
  const size_t scheme = text.find("://");
  if (text.starts_with(kBluetoothScheme)) {
    auto rfcomm = parseRfcommAddress(text);
    if (std::string* error = std::get_if<std::string>(&rfcomm)) return std::move(*error);
    return std::get<RfcommAddress>(rfcomm);
  }
  if (scheme != std::string_view::npos && !text.starts_with(kTcpScheme)) {
    return "unknown node address '" + shownValue(text) +
           "' (give bt://ADDRESS, tcp://HOST:PORT or a serial device path)";
  }
  if (!text.starts_with(kTcpScheme)) return SerialDevice{std::string(text)};

  const std::string_view rest = text.substr(kTcpScheme.size());
  const std::string bad = "bad node address '" + shownValue(text) + "' (expected tcp://HOST:PORT)";
  const std::optional<HostAndPort> parts = splitHostAndPort(rest);
  if (!parts) return bad;
  const auto [host, port] = *parts;
  const std::optional<unsigned> number = wholeNumber<unsigned>(port);
  if (host.empty() || host.find('/') != std::string_view::npos || !number || *number == 0 ||
      *number > 65535) {
    return bad;
  }
  return TcpAddress{std::string(host), std::string(port)};
}

std::string effectiveNodeId(const NodeDescription& node) {
  if (node.nodeId) return *node.nodeId;
  if (node.bluetoothAddress) return nodeIdFromBluetoothAddress(*node.bluetoothAddress);
  return nodeIdFor(node.address);
}

}  // namespace orvane::monitor
