#include "mqtt_topics.h"

#include "node_identity.h"

namespace orvane::monitor {

std::string nodeIdFor(const NodeAddress& address) {
  std::string name;
  if (const TcpAddress* tcp = std::get_if<TcpAddress>(&address)) {
    name = tcp->host + "_" + tcp->port;
  } else if (const RfcommAddress* rfcomm = std::get_if<RfcommAddress>(&address)) {
    return nodeIdFromBluetoothAddress(rfcomm->address);
  } else {
    const std::string& path = std::get<SerialDevice>(address).path;
    const size_t slash = path.find_last_of('/');
    name = slash == std::string::npos ? path : path.substr(slash + 1);
  }
  std::string id;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    // Runs of anything else become one '_'.
    if (kept) {
      id += c;
    } else if (!id.empty() && id.back() != '_') {
      id += '_';
    }
  }
  while (!id.empty() && id.back() == '_') id.pop_back();
  return id.empty() ? "node" : id;
}

std::optional<unsigned> MqttTopics::commandOutput(std::string_view topic) const {
  // Compares with the topics outputCommand builds, so the two cannot drift apart.
  for (unsigned output = 1; output <= kOutputCount; ++output) {
    if (topic == outputCommand(output)) return output;
  }
  return std::nullopt;
}

std::optional<OutputLevel> switchRequest(unsigned output, std::string_view payload) {
  if (output < 1 || output > kOutputCount) return std::nullopt;
  if (payload == kOnPayload) return OutputLevel{output, true};
  if (payload == kOffPayload) return OutputLevel{output, false};
  return std::nullopt;
}

}  // namespace orvane::monitor
