#include "output_descriptor.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace host {

size_t OutputDescriptor::offer(const uint8_t* data, size_t length) {
  if (gone_) return length;
  if (length == 0) return 0;
  if (kind_ == Kind::Unknown) {
    struct stat info {};
    kind_ = fstat(fd_, &info) == 0 && S_ISSOCK(info.st_mode) ? Kind::Socket : Kind::Other;
  }
  const size_t piece = length < kMaxPiece ? length : kMaxPiece;
  ssize_t n = 0;
  if (kind_ == Kind::Socket) {
    n = send(fd_, data, piece, MSG_DONTWAIT | MSG_NOSIGNAL);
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
