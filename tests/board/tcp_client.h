// A loopback TCP client standing in for a Bluetooth terminal, for tests that drive the link.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <string_view>

class TcpClient {
 public:
  explicit TcpClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~TcpClient() { close(); }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool connected() const { return connected_; }

  bool send(std::string_view bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  void shutdownSending() { ::shutdown(fd_, SHUT_WR); }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Everything that has arrived so far, waiting at most `waitMs` for the first byte.
  std::string receive(int waitMs = 0) {
    std::string text;
    pollfd in{fd_, POLLIN, 0};
    while (poll(&in, 1, text.empty() ? waitMs : 0) > 0) {
      char chunk[256];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) {
        closedByPeer_ = n == 0;
        break;
      }
      text.append(chunk, static_cast<size_t>(n));
    }
    return text;
  }

  // Whether the node has closed the connection, waiting at most `waitMs` to find out.
  bool closedByNode(int waitMs) {
    const std::string unexpected = receive(waitMs);
    return unexpected.empty() && closedByPeer_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closedByPeer_ = false;
};
