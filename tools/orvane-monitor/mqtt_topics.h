// The bridge's topics under its prefix, and what a command on one of them asks for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "node_commands.h"
#include "node_description.h"

namespace orvane::monitor {

inline constexpr std::string_view kOnPayload = "ON";
inline constexpr std::string_view kOffPayload = "OFF";
inline constexpr std::string_view kOnlinePayload = "online";
inline constexpr std::string_view kOfflinePayload = "offline";
// What Home Assistant takes as "not known" for a switch's state.
inline constexpr std::string_view kUnknownPayload = "None";

// A name for the node that fits in a topic level and in Home Assistant's ids: lower-case
// letters, digits and '_'. "tcp://127.0.0.1:7001" is "127_0_0_1_7001", "/dev/rfcomm0" is
// "rfcomm0".
std::string nodeIdFor(const NodeAddress& address);

struct MqttTopics {
  std::string prefix;

  // The JSON of the last reading, as --json prints it.
  std::string state() const { return prefix + "/state"; }
  // "online" while the node answers, "offline" when it does not or the bridge stopped.
  std::string availability() const { return prefix + "/availability"; }
  // The bridge's own: "online" while it is connected, "offline" when it stops or as its last
  // will when it vanishes.
  std::string bridgeAvailability() const { return prefix + "/bridge"; }
  // Output 1 to 3: "ON" or "OFF" in, and the state the node confirmed out ("None" while it is
  // not known).
  std::string outputCommand(unsigned output) const {
    return prefix + "/output/" + std::to_string(output) + "/set";
  }
  std::string outputState(unsigned output) const {
    return prefix + "/output/" + std::to_string(output) + "/state";
  }

  // The output (1 to 3) whose command topic TOPIC is.
  std::optional<unsigned> commandOutput(std::string_view topic) const;
};

// What "ON" or "OFF" on output 1 to 3 asks for; nothing for any other payload.
std::optional<OutputLevel> switchRequest(unsigned output, std::string_view payload);

}  // namespace orvane::monitor
