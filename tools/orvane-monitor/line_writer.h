// Lines for standard output or standard error that never hold the one who writes them: a
// reader that stops reading (a pipe nobody empties, a stopped terminal) must not stall polling,
// the MQTT client's thread or a stop. A line goes into a bounded queue that a thread of the
// writer's own empties as the reader makes room; a line that does not fit is dropped and
// counted, and once the queue has drained, one line says how many were lost.
//
// The descriptors are shared with whoever started the program (a shell, say), so they are
// never put into non-blocking mode: the thread writes only what poll() says there is room for,
// in pieces a pipe takes whole.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace orvane::monitor {

class LineWriter {
 public:
  static constexpr size_t kQueueBytes = 64 * 1024;

  // `streamName` ("standard output") is what the note about dropped lines calls the stream;
  // the note goes to `notes`, or into this stream itself when that is null. A stream without
  // a descriptor (a memory stream) never waits and is written at once.
  LineWriter(std::FILE* file, std::string streamName, LineWriter* notes = nullptr);
  // Waits at most kCloseTimeout for the reader to take what is queued.
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  static constexpr std::chrono::milliseconds kCloseTimeout{500};

  // One line; the newline is added. Never waits; safe from any thread.
  void line(std::string_view text);
  // Set once the stream cannot be written any more (its reader has gone: EPIPE): the errno.
  int failure() const;
  // Waits at most `timeout` until everything queued was written (or the stream failed); the
  // lines still queued then, 0 when all went out.
  size_t flush(std::chrono::milliseconds timeout);

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace orvane::monitor
