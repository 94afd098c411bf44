#include "node_description.h"

#include <charconv>

#include "mqtt_topics.h"
#include "node_identity.h"

namespace orvane::monitor {
namespace {

constexpr std::string_view kTcpScheme = "tcp://";

std::optional<unsigned> portNumber(std::string_view text) {
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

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
    return "unknown node address '" + std::string(text) +
           "' (give bt://ADDRESS, tcp://HOST:PORT or a serial device path)";
  }
  if (!text.starts_with(kTcpScheme)) return SerialDevice{std::string(text)};

  const std::string_view rest = text.substr(kTcpScheme.size());
  const std::string bad = "bad node address '" + std::string(text) + "' (expected tcp://HOST:PORT)";
  std::string_view host;
  std::string_view port;
  if (rest.starts_with('[')) {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
      return bad;
    }
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    const size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return bad;
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return bad;
  }
  const std::optional<unsigned> number = portNumber(port);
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
