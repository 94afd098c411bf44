#include "output_descriptor.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>

namespace host {

size_t OutputDescriptor::offer(const uint8_t* data, size_t length) {
  if (gone_) return length;
  if (length == 0) return 0;
  if (kind_ == Kind::Unknown) {
    struct stat info {};
    const bool known = fstat(fd_, &info) == 0;
    kind_ = known && S_ISSOCK(info.st_mode)  ? Kind::Socket
            : known && S_ISREG(info.st_mode) ? Kind::File
                                             : Kind::NoWait;
  }
  const size_t piece = length < kMaxPiece ? length : kMaxPiece;
  ssize_t n = 0;
  if (kind_ == Kind::Socket) {
    n = send(fd_, data, piece, MSG_DONTWAIT | MSG_NOSIGNAL);
  } else if (kind_ == Kind::File) {
    // A regular file has no reader to wait for (poll() always says it has room).
    n = write(fd_, data, piece);
  } else if (kind_ == Kind::NoWait) {
    // A write that fails rather than waits, without making the descriptor non-blocking for
    // everyone else who shares it: pipes and /dev/null take it; a terminal or a regular file
    // may refuse the flag, and is then polled before each write instead.
    iovec piece_vector{const_cast<uint8_t*>(data), piece};
    n = pwritev2(fd_, &piece_vector, 1, -1, RWF_NOWAIT);
    if (n < 0 && (errno == EOPNOTSUPP || errno == EINVAL)) {
      kind_ = Kind::PollFirst;
      return offer(data, length);
    }
  } else {
    pollfd out{fd_, POLLOUT, 0};
    if (::poll(&out, 1, 0) <= 0) return 0;
    if ((out.revents & (POLLERR | POLLNVAL)) != 0) {
      gone_ = true;
      return length;
    }
    n = write(fd_, data, piece);
  }
  if (n >= 0) return static_cast<size_t>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  gone_ = true;  // EPIPE, EBADF, EIO, ENOSPC: nobody will ever read this
  return length;
}

}  // namespace host
