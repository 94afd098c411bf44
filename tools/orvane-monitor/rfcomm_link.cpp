#include "rfcomm_link.h"

#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace orvane::monitor {
namespace {

int hexValue(char c) {
  return c <= '9' ? c - '0' : c - 'a' + 10;
}

// "98:d3:31:fb:12:34" as the kernel keeps it: the last pair first.
bdaddr_t deviceAddress(const std::string& text) {
  bdaddr_t address{};
  for (int i = 0; i < 6; ++i) {
    const auto pair = static_cast<size_t>(i) * 3;
    address.b[5 - i] = static_cast<uint8_t>(hexValue(text[pair]) << 4 | hexValue(text[pair + 1]));
  }
  return address;
}

}  // namespace

std::variant<int, LinkFailure> openRfcomm(const RfcommAddress& address,
                                          std::chrono::milliseconds bound) {
  const auto failed = [&](int error) -> std::variant<int, LinkFailure> {
    return rfcommConnectFailure(error, address, bound);
  };
  const int fd = ::socket(AF_BLUETOOTH, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, BTPROTO_RFCOMM);
  if (fd < 0) return failed(errno);
  sockaddr_rc remote{};
  remote.rc_family = AF_BLUETOOTH;
  remote.rc_bdaddr = deviceAddress(address.address);
  remote.rc_channel = static_cast<uint8_t>(address.channel);
  // Blocking, a connect to nobody would hold the monitor for the kernel's 31 s.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) != 0) {
    if (errno != EINPROGRESS) {
      const int error = errno;
      ::close(fd);
      return failed(error);
    }
    pollfd pending{fd, POLLOUT, 0};
    const auto deadline = std::chrono::steady_clock::now() + bound;
    int ready;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      ready = ::poll(&pending, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
      if (ready >= 0 || errno != EINTR) break;
    }
    int status = 0;
    socklen_t length = sizeof status;
    if (ready == 0) {
      status = ETIME;
    } else if (ready < 0) {
      status = errno;
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &length) != 0) {
      status = errno;
    }
    if (status != 0) {
      ::close(fd);
      return failed(status);
    }
  }
  return fd;
}

}  // namespace orvane::monitor
