// Standard output and standard error are shared with whoever started the node (a shell, say),
// so they are never put into non-blocking mode. Instead each write asks not to wait
// (RWF_NOWAIT; MSG_DONTWAIT for a socket), in pieces no larger than PIPE_BUF, which a pipe
// takes whole or not at all. Where the descriptor refuses that flag (a terminal, an older
// kernel's pipe), a write is offered only when poll() says there is room, and a pipe that
// polls writable takes such a piece whole. A regular file is written as it is: it never waits
// for a reader.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace host {

class OutputDescriptor {
 public:
  static constexpr size_t kMaxPiece = 512;

  explicit OutputDescriptor(int fd) : fd_(fd) {}

  int fd() const { return fd_; }
  // False once the reader is gone for good (EPIPE, EBADF, an error poll() reports).
  bool gone() const { return gone_; }
  // Takes what fits at once; returns the bytes taken, 0 when there is no room now. Once gone,
  // takes everything, for nobody will ever read it.
  size_t offer(const uint8_t* data, size_t length);

 private:
  enum class Kind : uint8_t { Unknown, Socket, File, NoWait, PollFirst };

  int fd_;
  Kind kind_ = Kind::Unknown;
  bool gone_ = false;
};

}  // namespace host
