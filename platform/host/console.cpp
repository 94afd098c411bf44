// The console is the process's standard output. It is never put into non-blocking mode (that
// would change the descriptor for whoever shares it, a shell say); instead a write is offered
// only when poll() says there is room, and in pieces small enough to fit.
#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "backend.h"
#include "board.h"
#include "board_test_state.h"
#include "link.h"

namespace platform::console {
namespace {

constexpr int kStdout = 1;
// No larger than PIPE_BUF, so a pipe that polls writable takes the whole piece.
constexpr size_t kMaxPiece = 512;

// Standard output closed or its reader gone for good: like a host that closed the port.
bool gone = false;

}  // namespace

bool isOpen() {
  return !gone;
}

size_t offer(const uint8_t* data, size_t length) {
  if (host::boardMode() == host::BoardMode::Test) {
    if (host::detail::consoleStalled()) return 0;
    host::detail::capturedConsole().append(reinterpret_cast<const char*>(data), length);
    return length;
  }
  pollfd out{kStdout, POLLOUT, 0};
  if (poll(&out, 1, 0) <= 0) return 0;
  if ((out.revents & (POLLERR | POLLNVAL)) != 0) {
    gone = true;
    return length;
  }
  const ssize_t n = write(kStdout, data, length < kMaxPiece ? length : kMaxPiece);
  if (n >= 0) return static_cast<size_t>(n);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  gone = true;  // EPIPE, EBADF, EIO: nobody will ever read this
  return length;
}

void waitWritable(uint32_t maxMs) {
  const uint64_t deadline = host::nowMicros() + static_cast<uint64_t>(maxMs) * 1000;
  const bool test = host::boardMode() == host::BoardMode::Test;
  for (uint64_t now = host::nowMicros(); now < deadline; now = host::nowMicros()) {
    if (test && !host::detail::consoleStalled()) return;
    const int sliceMs = static_cast<int>((deadline - now + 999) / 1000);
    const short events =
        host::link::backgroundWork(sliceMs > 10 ? 10 : sliceMs, test ? -1 : kStdout, POLLOUT);
    if (events != 0) return;
  }
}

}  // namespace platform::console
