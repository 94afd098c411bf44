#include "accepted_end.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace test_support {

int acceptedEndOf(const TcpClient& client, uint16_t listenerPort) {
  constexpr int kHighestFd = 64;
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  if (::getsockname(client.fd(), reinterpret_cast<sockaddr*>(&mine), &length) != 0) return -1;
  for (int fd = 0; fd < kHighestFd; ++fd) {
    if (fd == client.fd()) continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != listenerPort) {
      continue;
    }
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
        peer.sin_port == mine.sin_port) {
      return fd;
    }
  }
  return -1;
}

std::optional<size_t> unreadBytes(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) return std::nullopt;
  return static_cast<size_t>(count);
}

bool peerEndArrived(int fd) {
  pollfd end{fd, POLLRDHUP, 0};
  return ::poll(&end, 1, 0) > 0;
}

}  // namespace test_support
