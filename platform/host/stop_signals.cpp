/*
 * Turns signals into two flags that the rest of the node polls. watchSignals() sets up a signalfd
 * as an event source, whose ready() raises the flags. The stop flag stays set once raised, while
 * the reload flag is cleared by takeReloadRequest() but not by reloadRequested().
 */
#include "stop_signals.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>

#include "board.h"
#include "event_loop.h"

namespace host {
namespace {

bool stopFlag = false;
bool reloadFlag = false;

class SignalSource final : public EventSource {
 public:
  explicit SignalSource(int fd) : fd_(fd) {}

  Interest interest(uint64_t /*nowUs*/) override { return {fd_, POLLIN, kNoDeadline}; }

  void ready(short /*revents*/) override {
    signalfd_siginfo info;
    // Reads until the non-blocking descriptor is empty, so one wake-up takes all pending signals.
    while (read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGUSR1) {
        reloadFlag = true;
      } else {
        stopFlag = true;
      }
    }
  }

 private:
  int fd_;
};

}  // namespace

void watchSignals() {
  std::signal(SIGPIPE, SIG_IGN);
  sigset_t watched;
  sigemptyset(&watched);
  sigaddset(&watched, SIGINT);
  sigaddset(&watched, SIGTERM);
  sigaddset(&watched, SIGUSR1);
  // Without the block, the default action of these signals would end the process instead of
  // leaving them for the signalfd.
  sigprocmask(SIG_BLOCK, &watched, nullptr);
  const int fd = signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
  if (fd < 0) failStart("cannot watch for signals: " + std::string(std::strerror(errno)));
  static SignalSource source(fd);
  addEventSource(source);
}

bool stopRequested() {
  return stopFlag;
}

bool takeReloadRequest() {
  const bool requested = reloadFlag;
  reloadFlag = false;
  return requested;
}
bool reloadRequested() {
  return reloadFlag;
}

}  // namespace host
