// A loopback TCP client of a node's link (or of any test peer), standing in for a Bluetooth
// terminal: what every test and tool that talks to a node over TCP uses. Every read waits a
// bounded time, and a signal arriving meanwhile (libFuzzer's timers in the fuzz targets) only
// costs the time it took.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace test_support {

class TcpClient {
 public:
  struct Options {
    // Each write leaves at once rather than waiting to be joined with the next: a terminal
    // sending keystrokes.
    bool noDelay = false;
    // How long connecting may take once a signal has interrupted it, and how long each
    // blocking read of readExactly() may wait.
    int waitMs = 10000;
  };

  // Connects to 127.0.0.1:`port`; connected() says whether it worked.
  explicit TcpClient(uint16_t port) : TcpClient(port, Options{}) {}
  TcpClient(uint16_t port, Options options);
  ~TcpClient() { close(); }
  TcpClient(const TcpClient&) = delete;
  TcpClient& operator=(const TcpClient&) = delete;

  bool connected() const { return connected_; }
  // Why connecting failed, as an errno value; 0 once connected.
  int connectError() const { return connectError_; }
  int fd() const { return fd_; }

  // All of `bytes`, or false (errno says why).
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
  // Everything that has arrived, waiting at most `timeoutMs` in all while fewer than
  // `atLeast` bytes have: more than `atLeast` when more came.
  std::string receiveAvailable(size_t atLeast, int timeoutMs);
  // Exactly `length` bytes into `buffer` by blocking reads, one system call for each piece
  // that arrives, each waiting at most Options::waitMs: for timing a round trip, where a poll
  // before each read would be part of the figure. False if the peer closed or the time ran
  // out.
  bool readExactly(char* buffer, size_t length);

  // Whether the peer has closed the connection, waiting at most `waitMs` to find out; false
  // too when it sent anything instead, or reset the connection.
  bool closedByPeer(int waitMs);
  // Whether the peer has ended the connection by a close or a reset, waiting at most
  // `waitMs` to find out; false when it sent anything instead.
  bool endedByPeer(int waitMs);
  // Whether a read has seen the peer's close.
  bool sawClose() const { return closedByPeer_; }
  // Whether a read has found the connection reset (or broken otherwise).
  bool sawReset() const { return resetByPeer_; }

  // Bytes sent that the peer's kernel has not acknowledged yet; nothing if the kernel does not
  // say (errno tells why).
  std::optional<size_t> unacknowledged() const;
  // Whether the peer's kernel has acknowledged this end's close (after shutdownSending());
  // nothing if the kernel does not say (errno tells why).
  std::optional<bool> endAcknowledged() const;

 private:
  // One non-blocking read into `text`, at most `most` bytes: false once there is nothing
  // (more) to read now, or the connection has ended.
  bool readNow(std::string& text, size_t most);

  Options options_;
  int fd_ = -1;
  bool connected_ = false;
  int connectError_ = 0;
  bool closedByPeer_ = false;
  bool resetByPeer_ = false;
};

}  // namespace test_support
