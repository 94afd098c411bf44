// What a node is: where it is reached, how its records are laid out, and who it is to Home
// Assistant. The same whatever a run does with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "record.h"
#include "rfcomm_address.h"

namespace orvane::monitor {

struct TcpAddress {
  std::string host;
  std::string port;
};

struct SerialDevice {
  std::string path;
};

using NodeAddress = std::variant<TcpAddress, SerialDevice, RfcommAddress>;

// "tcp://HOST:PORT" (HOST may be a bracketed IPv6 address), "bt://ADDRESS[/CHANNEL]" or a
// serial device path.
std::variant<NodeAddress, std::string> parseNodeAddress(std::string_view text);

inline constexpr unsigned kDefaultBaud = 115200;

struct NodeDescription {
  std::string link;  // as the user wrote it, for messages
  NodeAddress address;
  unsigned baud = kDefaultBaud;
  bool baudGiven = false;              // said so (a TCP node has no line speed)
  std::optional<RecordLayout> layout;  // none: told by each record
  // Who the node is in MQTT and Home Assistant, when the user said so; without either, the id
  // follows the link.
  std::optional<std::string> nodeId;
  std::optional<std::string> bluetoothAddress;  // "98:d3:31:fb:12:34"
  std::optional<std::string> deviceName;        // Home Assistant's name for the device
};

// The id a node is known by in topics and in Home Assistant: its id, else the Bluetooth
// address's digits, else one made from its link.
std::string effectiveNodeId(const NodeDescription& node);

}  // namespace orvane::monitor
