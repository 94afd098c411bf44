#include "standard_output_console.h"

#include <poll.h>

#include "backend.h"
#include "board.h"
#include "event_loop.h"
#include "output_descriptor.h"
#include "stop_signals.h"

namespace host {
namespace {

// Standard output closed or its reader gone for good is like a host that closed the port.
class StandardOutputConsole final : public ConsoleSink, public EventSource {
 public:
  bool isOpen() override { return !out_.gone(); }

  size_t offer(const uint8_t* data, size_t length) override {
    const size_t taken = out_.offer(data, length);
    // Once the board is to stop, output the reader has no room for is dropped, not waited for.
    return taken == 0 && stopRequested() ? length : taken;
  }

  void waitWritable(uint32_t maxMs) override {
    const uint64_t deadline = nowMicros() + static_cast<uint64_t>(maxMs) * 1000;
    waiting_ = true;
    writable_ = false;
    for (uint64_t now = nowMicros(); now < deadline && !writable_ && !stopRequested();
         now = nowMicros()) {
      host::poll(static_cast<int64_t>(deadline - now));
    }
    waiting_ = false;
  }

  // Standard output is watched only while a write waits for room.
  Interest interest(uint64_t /*nowUs*/) override {
    if (!waiting_) return {};
    return {out_.fd(), POLLOUT, kNoDeadline};
  }
  void ready(short /*revents*/) override { writable_ = true; }

 private:
  OutputDescriptor out_{1};
  bool waiting_ = false;
  bool writable_ = false;
};

StandardOutputConsole console;

}  // namespace

ConsoleSink& standardOutputConsole() {
  static bool registered = false;
  if (!registered) addEventSource(console);
  registered = true;
  return console;
}

}  // namespace host
