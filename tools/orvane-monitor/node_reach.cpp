#include "node_reach.h"

#include <netdb.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <cctype>
#include <filesystem>
#include <memory>

#include "node_identity.h"

namespace orvane::monitor {
namespace {

// An IPv4 address written as IPv6 ("::ffff:127.0.0.1") is the IPv4 address.
std::string plainAddress(std::string address) {
  constexpr std::string_view kMapped = "::ffff:";
  if (address.starts_with(kMapped) && address.find('.') != std::string::npos) {
    address.erase(0, kMapped.size());
  }
  return address;
}

std::vector<std::string> tcpKeys(const TcpAddress& tcp) {
  std::vector<std::string> keys;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(tcp.host.c_str(), tcp.port.c_str(), &hints, &found) == 0) {
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    for (const addrinfo* each = found; each; each = each->ai_next) {
      char host[NI_MAXHOST];
      if (::getnameinfo(each->ai_addr, each->ai_addrlen, host, sizeof host, nullptr, 0,
                        NI_NUMERICHOST) == 0) {
        keys.push_back("tcp " + plainAddress(host) + " " + tcp.port);
      }
    }
  }
  // A host that does not resolve now is still compared by its name.
  if (keys.empty()) {
    std::string name = tcp.host;
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    keys.push_back("tcp " + plainAddress(name) + " " + tcp.port);
  }
  return keys;
}

std::string deviceKey(const SerialDevice& device) {
  // A device that is not there yet is compared by its path with "." and ".." taken out.
  std::string path = std::filesystem::path(device.path).lexically_normal().string();
  if (char* real = ::realpath(device.path.c_str(), nullptr)) {
    path = real;
    ::free(real);
  }
  return "device " + path;
}

}  // namespace

std::vector<Reached> reachedBy(const NodeDescription& node) {
  std::vector<Reached> reached;
  if (const auto* tcp = std::get_if<TcpAddress>(&node.address)) {
    for (std::string& key : tcpKeys(*tcp)) reached.push_back({std::move(key), "link", node.link});
  } else if (const auto* device = std::get_if<SerialDevice>(&node.address)) {
    reached.push_back({deviceKey(*device), "link", node.link});
  } else {
    // The device, whatever channel: a node serves its port on one. The same key as an
    // `address`, so that a bt:// link and another entry's address are one node too.
    reached.push_back(
        {"bluetooth " + std::get<RfcommAddress>(node.address).address, "link", node.link});
  }
  if (node.bluetoothAddress) {
    reached.push_back({"bluetooth " + *node.bluetoothAddress, "address", *node.bluetoothAddress});
  }
  return reached;
}

std::string comparedId(const NodeDescription& node) {
  return entityIdPart(effectiveNodeId(node));
}

}  // namespace orvane::monitor
