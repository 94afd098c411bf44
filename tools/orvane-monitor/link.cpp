#include "link.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "rfcomm_link.h"

namespace orvane::monitor {
namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kSendStallMs = 5000;

std::string lastError() {
  return std::strerror(errno);
}

// A connect that gives up after a few seconds instead of the kernel's minutes.
int connectWithTimeout(const addrinfo& candidate, std::string& error) {
  const int fd = ::socket(candidate.ai_family, candidate.ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                          candidate.ai_protocol);
  if (fd < 0) {
    error = lastError();
    return -1;
  }
  if (::connect(fd, candidate.ai_addr, candidate.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      // The text is taken before the close, which may overwrite errno.
      error = lastError();
      ::close(fd);
      return -1;
    }
    pollfd pending{fd, POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&pending, 1, kConnectTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      error = "no answer within " + std::to_string(kConnectTimeoutMs / 1000) + " s";
      ::close(fd);
      return -1;
    }
    // Writable means only that the attempt has ended. A refused connection also gets here, with
    // ready at 1 and ECONNREFUSED in SO_ERROR.
    int status = 0;
    socklen_t length = sizeof status;
    if (ready < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &length) != 0 || status != 0) {
      error = std::strerror(ready < 0 ? errno : status);
      ::close(fd);
      return -1;
    }
  }
  // One command byte at a time, each waiting for its answer: no point holding bytes back.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::variant<int, LinkFailure> openTcp(const TcpAddress& address) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(address.host.c_str(), address.port.c_str(), &hints, &found);
  if (status != 0) return LinkFailure{::gai_strerror(status)};
  std::string error = "no address";
  int fd = -1;
  // The first address that connects wins, otherwise the last one's error is reported. The time
  // limit applies per address: three silent ones take 15 s.
  for (const addrinfo* candidate = found; candidate && fd < 0; candidate = candidate->ai_next) {
    fd = connectWithTimeout(*candidate, error);
  }
  ::freeaddrinfo(found);
  if (fd < 0) return LinkFailure{error};
  return fd;
}

// termios takes B constants, so only exact matches pass: 9600 gives B9600, 14400 gives nullopt,
// which openSerial reports as unsupported.
std::optional<speed_t> speedOf(unsigned baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    case 230400:
      return B230400;
    case 460800:
      return B460800;
    case 500000:
      return B500000;
    case 576000:
      return B576000;
    case 921600:
      return B921600;
    case 1000000:
      return B1000000;
    case 1500000:
      return B1500000;
    case 2000000:
      return B2000000;
    case 3000000:
      return B3000000;
    case 4000000:
      return B4000000;
  }
  return std::nullopt;
}

// Raw 8N1: no echo, no line editing, no translation of carriage returns or line feeds, no
// flow control, and reads that return whatever has arrived.
std::variant<int, LinkFailure> openSerial(const SerialDevice& device, unsigned baud) {
  const int fd = ::open(device.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // A directory never becomes a serial device; a device that is missing may yet appear.
  if (fd < 0) return LinkFailure{lastError(), errno == EISDIR};
  // The reason is passed by value, so lastError() has read errno before the close runs.
  const auto failWith = [fd](std::string why,
                             bool notALink = false) -> std::variant<int, LinkFailure> {
    ::close(fd);
    return LinkFailure{std::move(why), notALink};
  };
  if (!::isatty(fd)) return failWith("not a serial device", true);
  // Two programs polling one node would each read half of the other's replies.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // The lock is advisory: it holds off only programs that also call flock, and it goes when the
    // descriptor is closed.
    return failWith(errno == EWOULDBLOCK ? "in use by another program" : lastError());
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return failWith(lastError());
  ::cfmakeraw(&tio);
  // CSIZE is a field of several bits, so it is cleared before CS8 is set.
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at 0, a read of zero bytes can simply mean that nothing has arrived yet.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  const std::optional<speed_t> speed = speedOf(baud);
  if (!speed) return failWith("unsupported line speed " + std::to_string(baud));
  // The first two calls only edit the struct; tcsetattr applies it. The flush follows, so bytes
  // received under the old settings are not taken for a reply.
  if (::cfsetispeed(&tio, *speed) != 0 || ::cfsetospeed(&tio, *speed) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0) {
    return failWith(lastError());
  }
  ::tcflush(fd, TCIOFLUSH);
  return fd;
}

}  // namespace

std::variant<Link, LinkFailure> Link::open(const NodeAddress& address, unsigned baud) {
  Kind kind = Kind::Tcp;
  std::variant<int, LinkFailure> opened = LinkFailure{};
  if (const auto* device = std::get_if<SerialDevice>(&address)) {
    kind = Kind::Serial;
    opened = openSerial(*device, baud);
  } else if (const auto* rfcomm = std::get_if<RfcommAddress>(&address)) {
    kind = Kind::Rfcomm;
    opened = openRfcomm(*rfcomm);
  } else {
    opened = openTcp(std::get<TcpAddress>(address));
  }
  if (LinkFailure* failure = std::get_if<LinkFailure>(&opened)) return std::move(*failure);
  return Link(std::get<int>(opened), kind);
}

Link::Link(Link&& other) noexcept : fd_(std::exchange(other.fd_, -1)), kind_(other.kind_) {}

Link& Link::operator=(Link&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    kind_ = other.kind_;
  }
  return *this;
}

Link::~Link() {
  if (fd_ >= 0) ::close(fd_);
}

bool Link::send(std::string_view bytes, std::string& error) {
  while (!bytes.empty()) {
    const ssize_t sent = kind_ == Kind::Serial
                             ? ::write(fd_, bytes.data(), bytes.size())
                             : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd writable{fd_, POLLOUT, 0};
        if (::poll(&writable, 1, kSendStallMs) == 0) {
          error = "the node takes no more bytes";
          return false;
        }
        continue;
      }
      error = lossReason(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

void Link::drain() {
  if (kind_ == Kind::Serial) ::tcdrain(fd_);
}

std::string Link::lossReason(int error) const {
  return kind_ == Kind::Rfcomm ? rfcommLossReason(error) : std::strerror(error);
}

}  // namespace orvane::monitor
