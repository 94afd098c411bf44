#include "event_loop.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <ctime>

#include "backend.h"
#include "board.h"
#include "stop_signals.h"

namespace host {
namespace {

constexpr size_t kMaxSources = 8;

std::array<EventSource*, kMaxSources> sources{};
size_t sourceCount = 0;
bool polling = false;

}  // namespace

void addEventSource(EventSource& source) {
  for (size_t i = 0; i < sourceCount; ++i) {
    if (sources[i] == &source) return;
  }
  if (sourceCount == sources.size()) platform::panic("board: too many event sources");
  sources[sourceCount++] = &source;
}

void poll(int64_t maxWaitUs) {
  // A source's work never waits; if it ever called back in here, its own state would change
  // under it. Such a call only looks again later.
  if (polling) return;
  polling = true;

  std::array<pollfd, kMaxSources> fds{};
  std::array<int, kMaxSources> fdIndex{};
  std::array<EventSource::Interest, kMaxSources> interests{};
  const size_t count = sourceCount;
  // Taken now: a source registered by another's work joins the next poll.
  const std::array<EventSource*, kMaxSources> polled = sources;
  const uint64_t now = nowMicros();
  uint64_t wakeAt = maxWaitUs < 0 ? kNoDeadline : now + static_cast<uint64_t>(maxWaitUs);
  if (stopRequested()) wakeAt = now;
  nfds_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    interests[i] = polled[i]->interest(now);
    if (interests[i].deadlineUs < wakeAt) wakeAt = interests[i].deadlineUs;
    fdIndex[i] = -1;
    if (interests[i].fd >= 0) {
      fdIndex[i] = static_cast<int>(n);
      fds[n++] = {interests[i].fd, interests[i].events, 0};
    }
  }

  timespec timeout{};
  timespec* wait = nullptr;
  if (wakeAt != kNoDeadline) {
    const uint64_t us = wakeAt > now ? wakeAt - now : 0;
    timeout.tv_sec = static_cast<time_t>(us / 1000000);
    timeout.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    wait = &timeout;
  }
  // On a stepped clock nothing outside can change while the board waits, so it only looks.
  const bool stepped = clockStepped();
  if (stepped) {
    timeout = {};
    wait = &timeout;
  }
  int ready = 0;
  // Nothing to watch and no time to wait: there is nothing to ask the kernel.
  if (n > 0 || wait == nullptr || timeout.tv_sec != 0 || timeout.tv_nsec != 0) {
    ready = ppoll(fds.data(), n, wait, nullptr);
  }
  if (ready < 0) {
    // EINTR: a signal some other part of the process handles; the caller looks again.
    for (size_t i = 0; i < n; ++i) fds[i].revents = 0;
    ready = 0;
  }
  // The wait passes at once: to the first deadline, or to the end of what was asked for. A
  // wait for ever with nothing due returns, for on this clock nothing would ever come.
  if (stepped && ready == 0 && wakeAt != kNoDeadline && wakeAt > now) {
    advanceClock(wakeAt - now);
  }

  const uint64_t after = nowMicros();
  for (size_t i = 0; i < count; ++i) {
    const short revents = fdIndex[i] >= 0 ? fds[static_cast<size_t>(fdIndex[i])].revents : 0;
    if (revents != 0) {
      polled[i]->ready(revents);
    } else if (interests[i].deadlineUs <= after) {
      polled[i]->ready(0);
    }
  }
  polling = false;
}

}  // namespace host
