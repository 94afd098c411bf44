#include "socket_update_link.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace test_support {

size_t SocketUpdateLink::receive(std::span<uint8_t> out, uint32_t timeoutMs) {
  if (!pending_.empty()) {
    const size_t n = std::min(out.size(), pending_.size());
    std::copy_n(pending_.begin(), n, out.begin());
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    return n;
  }
  if (!open_) return 0;
  pollfd p{fd_, POLLIN, 0};
  const int ready = ::poll(&p, 1, static_cast<int>(timeoutMs));
  if (ready <= 0) return 0;
  const ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
  if (n > 0) return static_cast<size_t>(n);
  if (n == 0 || (errno != EINTR && errno != EAGAIN)) open_ = false;
  return 0;
}

void SocketUpdateLink::send(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (open_ && done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (errno != EINTR) {
      open_ = false;
    }
  }
}

}  // namespace test_support
