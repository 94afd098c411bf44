#include "arrived_stream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace orvane::monitor {
namespace {

using Clock = std::chrono::steady_clock;

bool writableWithin(int fd, std::chrono::milliseconds wait) {
  pollfd entry{fd, POLLOUT, 0};
  int ready = 0;
  do {
    ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0 && (entry.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

void ipAndPort(const sockaddr_storage& address, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  }
  ip = text;
}

}  // namespace

ArrivedStream::ArrivedStream(int fd, std::string request, std::chrono::milliseconds writeTimeout)
    : fd_(fd), request_(std::move(request)), writeTimeout_(writeTimeout) {}

bool ArrivedStream::is_readable() const {
  return read_ < request_.size();
}

bool ArrivedStream::is_writable() const {
  if (!writableWithin(fd_, writeTimeout_)) return false;
  // A client that has closed its end reads as end of stream.
  char byte;
  const ssize_t got = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}

ssize_t ArrivedStream::read(char* ptr, size_t size) {
  // Only the request the gate read: what the client sends later is its next one's.
  const size_t count = std::min(size, request_.size() - read_);
  std::memcpy(ptr, request_.data() + read_, count);
  read_ += count;
  return static_cast<ssize_t>(count);
}

ssize_t ArrivedStream::write(const char* ptr, size_t size) {
  const auto giveUp = Clock::now() + writeTimeout_;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(giveUp - Clock::now());
    if (left.count() <= 0 || !writableWithin(fd_, left)) return -1;
    const ssize_t sent = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) return sent;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
  }
}

void ArrivedStream::get_remote_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    ipAndPort(address, ip, port);
  }
}

void ArrivedStream::get_local_ip_and_port(std::string& ip, int& port) const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    ipAndPort(address, ip, port);
  }
}

}  // namespace orvane::monitor
