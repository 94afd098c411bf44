// The line the host node writes to standard error once its Bluetooth stand-in listens:
//
//   spp: "PicoW Serial 02:00:00:00:00:01" listening on 127.0.0.1:7001 (RFCOMM channel 1)
//
// Whoever starts a node learns its port from this line. The node writes it with
// listeningLine(), and listeningLinePattern() turns the same function into the pattern every
// test runner matches (C++ directly; JavaScript and Python through the file the build writes,
// boards/board_facts.cpp), so the line and what waits for it cannot drift apart.
#pragma once

#include <iterator>
#include <string>
#include <string_view>

namespace host::link {

inline constexpr std::string_view kDeviceNamePrefix = "PicoW Serial ";
inline constexpr unsigned kRfcommChannel = 1;

// bdAddress as XX:XX:XX:XX:XX:XX; where as host:port, an IPv6 host in brackets, or, on real
// Bluetooth, as the monitor's bt://ADDRESS/CHANNEL with the channel served.
inline std::string listeningLine(std::string_view bdAddress, std::string_view where,
                                 unsigned channel = kRfcommChannel) {
  std::string line = "spp: \"";
  line += kDeviceNamePrefix;
  line += bdAddress;
  line += "\" listening on ";
  line += where;
  line += " (RFCOMM channel " + std::to_string(channel) + ")";
  return line;
}

// The groups of listeningLinePattern(), in order.
inline constexpr const char* kListeningLineGroups[] = {"bdAddress", "address", "port"};

// A pattern for every line listeningLine() may write, read alike by ECMAScript (std::regex,
// JavaScript) and Python's re: only characters special to either are escaped, so no escape
// means something in one and not the other.
inline std::string listeningLinePattern() {
  struct Group {
    char standIn;
    std::string_view pattern;
  };
  static constexpr Group kGroups[] = {
      {'\x01', "((?:[0-9A-F]{2}:){5}[0-9A-F]{2})"},
      {'\x02', "(\\S+)"},
      {'\x03', "(\\d+)"},
  };
  static_assert(std::size(kGroups) == std::size(kListeningLineGroups));
  constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}";
  std::string pattern = "^";
  for (const char c : listeningLine("\x01", "\x02:\x03")) {
    const Group* group = nullptr;
    for (const Group& g : kGroups) group = g.standIn == c ? &g : group;
    if (group != nullptr) {
      pattern += group->pattern;
    } else {
      if (kSpecial.find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
  }
  return pattern + "$";
}

}  // namespace host::link
