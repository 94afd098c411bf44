// The board's one event loop: what the chip's interrupts do while the application runs, done
// whenever the application calls into the board. Each part of the board that waits on the
// outside world (the link, the console, standard error, signals, the environment file)
// registers an event source; poll() waits on all of them at once, for a descriptor to become
// ready or a deadline to pass, and sleeps in between, so an idle node takes no processor time.
#pragma once

#include <cstdint>

namespace host {

inline constexpr uint64_t kNoDeadline = UINT64_MAX;

class EventSource {
 public:
  // What the source waits for now: a descriptor and its poll() events (fd -1: none), and a
  // time on the board's clock at which it needs the board whatever happens (kNoDeadline: none;
  // a time already past: at once).
  struct Interest {
    int fd = -1;
    short events = 0;
    uint64_t deadlineUs = kNoDeadline;
  };

  virtual Interest interest(uint64_t nowUs) = 0;
  // The descriptor is ready (`revents` as poll() gave them), or the deadline has passed
  // (`revents` 0). Must not call poll().
  virtual void ready(short revents) = 0;

 protected:
  ~EventSource() = default;
};

// Sources are registered for the life of the process; at most a handful.
void addEventSource(EventSource& source);

inline constexpr int64_t kUntilNeeded = -1;

// Lets every source that is ready, or whose deadline has passed, do its work, first waiting up
// to `maxWaitUs` (0: not at all; kUntilNeeded: until some source needs the board) for one to.
// Returns at once, without waiting, once the board has been asked to stop.
void poll(int64_t maxWaitUs);

}  // namespace host
