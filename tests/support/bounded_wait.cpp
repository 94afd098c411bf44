#include "bounded_wait.h"

#include <poll.h>

#include <cerrno>

namespace test_support {

short waitFor(int fd, short events, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // Rounded up: a wait cut to whole milliseconds must not end before its time.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd watched{fd, events, 0};
    const int ready = ::poll(&watched, 1, left > 0 ? static_cast<int>(left) : 0);
    if (ready > 0) return watched.revents;
    if (ready == 0) return 0;
    if (errno != EINTR) return POLLNVAL;
  }
}

}  // namespace test_support
