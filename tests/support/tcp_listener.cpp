/*
 * Opens a listening loopback socket and hands out its connections one at a time. If a setup step
 * fails, fd_ is left at -1, which listening() reports and accept() answers with -1.
 */
#include "tcp_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "bounded_wait.h"

namespace test_support {

TcpListener::TcpListener(uint16_t port, int backlog) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  // Must be set before bind(), which could otherwise fail while old connections on the port are in
  // TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_, backlog) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close();
    return;
  }
  // getsockname() has replaced a requested 0 with the port the kernel chose.
  port_ = ntohs(address.sin_port);
}

int TcpListener::accept(int timeoutMs) {
  if (fd_ < 0 || !(waitFor(fd_, POLLIN, std::chrono::milliseconds(timeoutMs)) & POLLIN)) {
    return -1;
  }
  for (;;) {
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0 || errno != EINTR) return connection;
  }
}

void TcpListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace test_support
