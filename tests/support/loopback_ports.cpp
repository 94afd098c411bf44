#include "loopback_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace test_support {
namespace {

// A socket bound to a free loopback port, and the port; throws when there is none.
int bindFreePort(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

RefusingPort::RefusingPort() {
  fd_ = bindFreePort(port_);
}

RefusingPort::~RefusingPort() {
  ::close(fd_);
}

uint16_t freeLoopbackPort() {
  uint16_t port = 0;
  ::close(bindFreePort(port));
  return port;
}

}  // namespace test_support
