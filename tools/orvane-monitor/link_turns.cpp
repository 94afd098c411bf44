#include "link_turns.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

namespace orvane::monitor {
namespace {

// How often a wait for a turn looks whether the run is to stop.
constexpr std::chrono::milliseconds kStopCheck{100};

bool stopRequested(int stopFd) {
  pollfd stop{stopFd, POLLIN, 0};
  return ::poll(&stop, 1, 0) > 0;
}

}  // namespace

bool LinkTurns::take(int stopFd) {
  std::unique_lock lock(mutex_);
  const uint64_t ticket = nextTicket_++;
  waiting_.push_back(ticket);
  for (;;) {
    if (free_ > 0 && waiting_.front() == ticket) {
      waiting_.pop_front();
      --free_;
      // The next in line may have a link too.
      changed_.notify_all();
      return true;
    }
    changed_.wait_for(lock, kStopCheck);
    if (stopRequested(stopFd)) {
      waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
      changed_.notify_all();
      return false;
    }
  }
}

void LinkTurns::give() {
  {
    std::lock_guard lock(mutex_);
    ++free_;
  }
  changed_.notify_all();
}

}  // namespace orvane::monitor
