// The line the host node writes to standard error once its Bluetooth stand-in listens:
//
//   spp: "PicoW Serial 02:00:00:00:00:01" listening on 127.0.0.1:7001 (RFCOMM channel 1)
//
// Whoever starts a node learns its port from this line. The node writes it with
// listeningLine(), and the build turns the same function into the pattern the test runners
// match (boards/board_facts.cpp), so the line and what waits for it cannot drift apart.
#pragma once

#include <string>
#include <string_view>

namespace host::link {

inline constexpr std::string_view kDeviceNamePrefix = "PicoW Serial ";
inline constexpr unsigned kRfcommChannel = 1;

// bdAddress as XX:XX:XX:XX:XX:XX; where as host:port, an IPv6 host in brackets.
inline std::string listeningLine(std::string_view bdAddress, std::string_view where) {
  std::string line = "spp: \"";
  line += kDeviceNamePrefix;
  line += bdAddress;
  line += "\" listening on ";
  line += where;
  line += " (RFCOMM channel " + std::to_string(kRfcommChannel) + ")";
  return line;
}

}  // namespace host::link
