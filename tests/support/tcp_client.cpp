#include "tcp_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace test_support {

TcpClient::TcpClient(uint16_t port, Options options) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (options.noDelay) {
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

bool TcpClient::send(std::string_view bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

void TcpClient::shutdownSending() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_WR);
}

void TcpClient::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TcpClient::reset() {
  if (fd_ < 0) return;
  const linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close();
}

std::string TcpClient::receive(int waitMs, int quietMs) {
  std::string text;
  if (fd_ < 0) return text;
  pollfd in{fd_, POLLIN, 0};
  while (::poll(&in, 1, text.empty() ? waitMs : quietMs) > 0) {
    char chunk[256];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n <= 0) {
      closedByPeer_ = n == 0;
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

std::string TcpClient::receiveExactly(size_t length, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string text;
  while (fd_ >= 0 && text.size() < length) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd in{fd_, POLLIN, 0};
    if (::poll(&in, 1, static_cast<int>(left)) <= 0) break;
    char chunk[256];
    const size_t want = std::min(sizeof chunk, length - text.size());
    const ssize_t n = ::recv(fd_, chunk, want, MSG_DONTWAIT);
    if (n <= 0) {
      closedByPeer_ = n == 0;
      break;
    }
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

bool TcpClient::closedByPeer(int waitMs) {
  const std::string unexpected = receive(waitMs);
  return unexpected.empty() && closedByPeer_;
}

}  // namespace test_support
