/*
 * Connects to a loopback port and gives tests several ways to read, which differ in when they stop
 * waiting. Apart from readExactly(), the reads wait with waitFor() and take bytes through
 * readNow(), which also records in closedByPeer_ and resetByPeer_ how the connection ended.
 * closedByPeer() and endedByPeer() read first and then look at those flags. A closed client has
 * fd_ at -1, which the sending and receiving calls check before use.
 */
#include "tcp_client.h"

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "bounded_wait.h"

namespace test_support {
namespace {

using Clock = std::chrono::steady_clock;

// Rounded up, so 0.4 ms left gives 1 and not a poll that returns at once; a deadline already past
// gives 0.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Connecting goes on in the kernel after a signal interrupted connect(): waits for it.
int finishInterruptedConnect(int fd, int waitMs) {
  if (!(waitFor(fd, POLLOUT, std::chrono::milliseconds(waitMs)) & (POLLOUT | POLLERR | POLLHUP))) {
    return ETIMEDOUT;
  }
  // A failed connect also makes the socket ready, so SO_ERROR tells success (0) from failure.
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

}  // namespace

TcpClient::TcpClient(uint16_t port, Options options) : options_(options) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    connectError_ = errno;
    return;
  }
  if (options.noDelay) {
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  // 1500 ms becomes 1 s and 500000 µs. It bounds the blocking recv() in readExactly().
  const timeval readTimeout{options.waitMs / 1000, (options.waitMs % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &readTimeout, sizeof readTimeout);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    connected_ = true;
    return;
  }
  connectError_ = errno == EINTR ? finishInterruptedConnect(fd_, options.waitMs) : errno;
  connected_ = connectError_ == 0;
}

bool TcpClient::send(std::string_view bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    // The kernel may take only part, so the loop sends the rest. MSG_NOSIGNAL makes a broken
    // connection an error here instead of a SIGPIPE that would end the process.
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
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
  // Lingering for 0 seconds makes the close send a reset, so it must be set before close().
  const linger abort{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  close();
}

bool TcpClient::readNow(std::string& text, size_t most) {
  for (;;) {
    char chunk[512];
    const ssize_t n = ::recv(fd_, chunk, std::min(sizeof chunk, most), MSG_DONTWAIT);
    if (n > 0) {
      text.append(chunk, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    // A reset reads as an end of stream after its first report; it is no orderly close.
    if (n == 0) closedByPeer_ = !resetByPeer_;
    // EAGAIN only means nothing has arrived yet and leaves both flags alone.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) resetByPeer_ = true;
    return false;
  }
}

std::string TcpClient::receive(int waitMs, int quietMs) {
  std::string text;
  if (fd_ < 0) return text;
  // An ended connection also wakes the wait; readNow() then returns false, which stops the loop.
  while (waitFor(fd_, POLLIN, std::chrono::milliseconds(text.empty() ? waitMs : quietMs)) != 0) {
    if (!readNow(text, SIZE_MAX)) break;
  }
  return text;
}

std::string TcpClient::receiveExactly(size_t length, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string text;
  while (fd_ >= 0 && text.size() < length) {
    const int left = millisecondsUntil(deadline);
    if (left <= 0 || waitFor(fd_, POLLIN, std::chrono::milliseconds(left)) == 0) break;
    // A wakeup that brought no bytes and no end is not final, so waiting goes on until the
    // deadline.
    if (!readNow(text, length - text.size()) && (closedByPeer_ || resetByPeer_)) break;
  }
  return text;
}

std::string TcpClient::receiveAvailable(size_t atLeast, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string text;
  if (fd_ < 0) return text;
  for (;;) {
    // Empties the socket before any check, so bytes sent ahead of a close are returned: asking for
    // 2 when "abcdef" arrived gives all six.
    while (readNow(text, SIZE_MAX)) {
    }
    if (closedByPeer_ || resetByPeer_ || text.size() >= atLeast) return text;
    if (waitFor(fd_, POLLIN, std::chrono::milliseconds(millisecondsUntil(deadline))) == 0) {
      return text;
    }
  }
}

bool TcpClient::readExactly(char* buffer, size_t length) {
  while (fd_ >= 0 && length > 0) {
    // When the read timeout passes, this fails with EAGAIN and the call returns false with
    // closedByPeer_ unchanged.
    const ssize_t n = ::recv(fd_, buffer, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closedByPeer_ = closedByPeer_ || n == 0;
      return false;
    }
    buffer += n;
    length -= static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

bool TcpClient::closedByPeer(int waitMs) {
  // Bytes that arrive here are consumed, and a later read will not see them.
  const std::string unexpected = receive(waitMs);
  return unexpected.empty() && closedByPeer_;
}

bool TcpClient::endedByPeer(int waitMs) {
  const std::string unexpected = receive(waitMs);
  return unexpected.empty() && (closedByPeer_ || resetByPeer_);
}

std::optional<size_t> TcpClient::unacknowledged() const {
  int count = 0;
  // On a TCP socket SIOCOUTQ counts what is still in the send queue, sent or not.
  if (::ioctl(fd_, SIOCOUTQ, &count) != 0) return std::nullopt;
  return static_cast<size_t>(count);
}

std::optional<bool> TcpClient::endAcknowledged() const {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
  // The end is still unacknowledged in FIN_WAIT1 (this side shut first) and LAST_ACK (the peer
  // did). An open connection is in neither and gives true, so ask only after shutdownSending().
  return info.tcpi_state != TCP_FIN_WAIT1 && info.tcpi_state != TCP_LAST_ACK;
}

}  // namespace test_support
