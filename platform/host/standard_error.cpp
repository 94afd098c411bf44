/*
 * Writes lines to descriptor 2 without waiting for its reader, backed by one queue and a count of
 * dropped lines that the functions here share. writeLine() goes straight to the descriptor only
 * while nothing is queued or owed, which keeps the lines in order. The event source drains the
 * queue from the event loop, and flush() does the same with a bounded wait.
 */
#include "standard_error.h"

#include <poll.h>

#include <array>
#include <chrono>
#include <cstring>

#include "board.h"
#include "event_loop.h"
#include "output_descriptor.h"

namespace host::standard_error {
namespace {

OutputDescriptor out(2);
std::array<char, kQueueBytes> queue;
size_t queued = 0;
uint64_t dropped = 0;

void writeQueued() {
  while (queued > 0) {
    const size_t taken = out.offer(reinterpret_cast<const uint8_t*>(queue.data()), queued);
    if (taken == 0) return;
    // The remainder moves to the front, so the queue starts at offset 0 and its free space is one
    // block at the end.
    std::memmove(queue.data(), queue.data() + taken, queued - taken);
    queued -= taken;
  }
}

bool enqueue(const std::string& text) {
  // All or nothing: with 16380 of the 16384 bytes in use, a text of 5 bytes is refused, not cut.
  if (text.size() > queue.size() - queued) return false;
  std::memcpy(queue.data() + queued, text.data(), text.size());
  queued += text.size();
  return true;
}

// Once the reader has taken everything, it is told what it missed, before anything newer.
void reportDropped() {
  if (queued > 0 || dropped == 0) return;
  const std::string note = programName() + ": " + std::to_string(dropped) +
                           (dropped == 1 ? " line" : " lines") +
                           " of standard error dropped while nobody read it\n";
  if (enqueue(note)) dropped = 0;
  writeQueued();
}

class Source final : public EventSource {
 public:
  Interest interest(uint64_t /*nowUs*/) override {
    // Watching a descriptor that has room while nothing waits would wake the loop again and again.
    if (queued == 0 && dropped == 0) return {};
    return {out.fd(), POLLOUT, kNoDeadline};
  }
  void ready(short /*revents*/) override {
    writeQueued();
    reportDropped();
  }
};

Source source;

}  // namespace

void writeLine(const std::string& line) {
  writeQueued();
  reportDropped();
  if (out.gone()) return;
  const std::string text = line + "\n";
  if (queued == 0 && dropped == 0) {
    size_t sent = 0;
    while (sent < text.size()) {
      const size_t taken =
          out.offer(reinterpret_cast<const uint8_t*>(text.data()) + sent, text.size() - sent);
      if (taken == 0) break;
      sent += taken;
    }
    if (sent == text.size()) return;
    // Part of the line is out already: the rest must follow it, or the line is cut.
    if (sent > 0) {
      enqueue(text.substr(sent));
      return;
    }
  }
  if (!enqueue(text)) ++dropped;
}

void watch() {
  addEventSource(source);
}

void flush(uint32_t maxMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(maxMs);
  for (;;) {
    writeQueued();
    reportDropped();
    if ((queued == 0 && dropped == 0) || out.gone()) return;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast drops fractions, so less than a millisecond counts as none. A negative timeout
    // would make poll() wait without limit.
    if (left.count() <= 0) return;
    pollfd wait{out.fd(), POLLOUT, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) return;
  }
}

}  // namespace host::standard_error
