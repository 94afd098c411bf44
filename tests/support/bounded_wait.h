// Waiting on one descriptor for a bounded time, whatever signals arrive meanwhile: the fuzz
// targets run the node in their own process, and libFuzzer's timers interrupt system calls.
#pragma once

#include <chrono>

namespace test_support {

// The events of `events` that `fd` has, waiting at most `timeout` for any; a signal only costs
// the time it took. 0 when the time ran out, POLLNVAL when the descriptor cannot be waited on.
short waitFor(int fd, short events, std::chrono::milliseconds timeout);

}  // namespace test_support
