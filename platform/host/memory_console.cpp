#include "memory_console.h"

#include "board.h"
#include "event_loop.h"

namespace host {

size_t MemoryConsole::offer(const uint8_t* data, size_t length) {
  if (stalled_) return 0;
  text_.append(reinterpret_cast<const char*>(data), length);
  return length;
}

void MemoryConsole::waitWritable(uint32_t maxMs) {
  const uint64_t deadline = nowMicros() + static_cast<uint64_t>(maxMs) * 1000;
  if (stalled_ && skipStalledWaits_) {
    // Nothing in a test process can unstall the console while the application waits, so the
    // wait would end by its deadline anyway: pass that time on the board's clock.
    const uint64_t now = nowMicros();
    if (deadline > now) advanceClock(deadline - now);
    return;
  }
  for (uint64_t now = nowMicros(); now < deadline && stalled_; now = nowMicros()) {
    host::poll(static_cast<int64_t>(deadline - now));
  }
}

}  // namespace host
