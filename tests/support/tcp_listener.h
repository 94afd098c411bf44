// A loopback TCP listener for a test's stand-in peer (a fake node, an echo server, a broker
// that never answers), with a bounded accept.
#pragma once

#include <cstdint>

namespace test_support {

class TcpListener {
 public:
  // Listens on 127.0.0.1:`port` (0: a free one) with room for `backlog` connections not yet
  // accepted; listening() says whether it worked. The port can be taken again at once after
  // this one closes, as a restarted peer does.
  explicit TcpListener(uint16_t port = 0, int backlog = 1);
  ~TcpListener() { close(); }
  TcpListener(const TcpListener&) = delete;
  TcpListener& operator=(const TcpListener&) = delete;

  bool listening() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  // For a peer that waits on it among other descriptors.
  int fd() const { return fd_; }

  // The next connection, waiting at most `timeoutMs` for one to come; -1 if none did. The
  // caller owns the descriptor.
  int accept(int timeoutMs);
  void close();

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace test_support
