// A loopback TCP client of a node's link (or of any test peer), standing in for a Bluetooth
// terminal: what every test that talks to a node over TCP uses. Every read waits a bounded
// time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace test_support {

class TcpClient {
 public:
  struct Options {
    // Each write leaves at once rather than waiting to be joined with the next: a terminal
    // sending keystrokes.
    bool noDelay = false;
  };

  // Connects to 127.0.0.1:`port`; connected() says whether it worked.
  explicit TcpClient(uint16_t port) : TcpClient(port, Options{}) {}
  TcpClient(uint16_t port, Options options);
  ~TcpClient() { close(); }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // All of `bytes`, or false.
  bool send(std::string_view bytes);

  // Half-close: nothing more will be sent, replies may still come.
  void shutdownSending();
  // An orderly close.
  void close();
  // A connection reset (SO_LINGER 0): whatever the peer has not read yet is thrown away.
  void reset();

  // Everything that has arrived so far, waiting at most `waitMs` for the first byte (and at
  // most `quietMs` for each later one).
  std::string receive(int waitMs = 0, int quietMs = 0);
  // Exactly `length` bytes, waiting at most `timeoutMs` in all; fewer if the time ran out or
  // the peer closed.
  std::string receiveExactly(size_t length, int timeoutMs);

  // Whether the peer has closed the connection, waiting at most `waitMs` to find out; false
  // too when it sent anything instead.
  bool closedByPeer(int waitMs);
  // Whether a read has seen the peer's close.
  bool sawClose() const { return closedByPeer_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  bool closedByPeer_ = false;
};

}  // namespace test_support
