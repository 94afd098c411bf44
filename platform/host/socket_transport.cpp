#include "socket_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "board.h"
#include "listening_line.h"
#include "socket_transport_base.h"
#include "standard_error.h"

namespace host::link {
namespace {

constexpr int kListenBacklog = 4;

union SocketAddress {
  sockaddr any;
  sockaddr_in v4;
  sockaddr_in6 v6;
};

// Tries the text as IPv4, then as IPv6, and sets the length bind() needs for that family.
// inet_pton takes numeric addresses only, so a host name such as localhost gives false.
bool parseListenAddress(const std::string& text, uint16_t port, SocketAddress& address,
                        socklen_t& length) {
  // Cleared as a whole so that fields not set below, such as the IPv6 scope id, reach bind() as 0.
  std::memset(&address, 0, sizeof address);
  if (inet_pton(AF_INET, text.c_str(), &address.v4.sin_addr) == 1) {
    address.v4.sin_family = AF_INET;
    address.v4.sin_port = htons(port);
    length = sizeof address.v4;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), &address.v6.sin6_addr) == 1) {
    address.v6.sin6_family = AF_INET6;
    address.v6.sin6_port = htons(port);
    length = sizeof address.v6;
    return true;
  }
  return false;
}

bool isLoopback(const SocketAddress& address) {
  if (address.any.sa_family == AF_INET) {
    return (ntohl(address.v4.sin_addr.s_addr) >> 24) == 127;
  }
  const in6_addr& a = address.v6.sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
  // ::ffff:127.x.x.x
  return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
}

std::string hostPort(const std::string& address, uint16_t port) {
  // Only IPv6 text contains a colon, and it needs brackets to keep the port apart: ::1 with port
  // 7001 becomes [::1]:7001.
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string bdAddressText() {
  const auto& a = boardOptions().bdAddress;
  char text[sizeof "XX:XX:XX:XX:XX:XX"];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2], a[3], a[4],
                a[5]);
  return text;
}

class SocketTransport final : public SocketTransportBase {
 public:
  void open() override {
    const Options& options = boardOptions();
    SocketAddress address;
    socklen_t length = 0;
    if (!parseListenAddress(options.listenAddress, options.port, address, length)) {
      failStart("--listen: '" + options.listenAddress + "' is not an IPv4 or IPv6 address");
    }
    const std::string where = hostPort(options.listenAddress, options.port);

    const int fd = socket(address.any.sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) failStart("cannot open a socket: " + std::string(std::strerror(errno)));
    const int on = 1;
    // Lets a restarted node bind its port while connections of the previous run are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (bind(fd, &address.any, length) != 0) {
      // Saved first, because close() may overwrite errno before the message is built.
      const int error = errno;
      close(fd);
      if (error == EADDRINUSE) failStart("port " + where + " is in use");
      failStart("cannot listen on " + where + ": " + std::strerror(error));
    }
    if (listen(fd, kListenBacklog) != 0) {
      const int error = errno;
      close(fd);
      failStart("cannot listen on " + where + ": " + std::strerror(error));
    }

    // With port 0 the kernel picks the port during bind(), so the real one is read back here for
    // port() and the listening line.
    SocketAddress bound;
    socklen_t boundLength = sizeof bound;
    getsockname(fd, &bound.any, &boundLength);
    port_ = ntohs(bound.any.sa_family == AF_INET ? bound.v4.sin_port : bound.v6.sin6_port);
    listenFd_ = fd;

    if (!isLoopback(address)) {
      standard_error::writeLine(programName() + ": warning: listening on " + options.listenAddress +
                                ", which is not a loopback address: anyone who can reach it "
                                "can switch the outputs");
    }
    // Written after listen() has succeeded, so whoever waits for this line can connect at once.
    standard_error::writeLine(
        listeningLine(bdAddressText(), hostPort(options.listenAddress, port_)));
  }

  uint16_t port() const override { return port_; }

  Connection accept() override {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so both flags
    // are asked for again.
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return kNoConnection;  // EAGAIN: nobody knocking; anything else: next time
    // A record goes out as soon as it is written, not held back for the client's
    // acknowledgement of the last one.
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  }

 private:
  uint16_t port_ = 0;
};

SocketTransport sockets;

}  // namespace

Transport& socketTransport() {
  return sockets;
}

}  // namespace host::link
