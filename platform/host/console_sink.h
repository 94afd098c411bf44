// Where the board's console goes: standard output in a node process, memory in a test. The
// board is handed one when it starts; the platform's console rule (platform/common) writes
// through it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host {

class ConsoleSink {
 public:
  // False while nobody can ever read what is written (standard output closed for good).
  virtual bool isOpen() = 0;
  // Takes what it can without waiting and returns how many bytes it took.
  virtual size_t offer(const uint8_t* data, size_t length) = 0;
  // Waits at most `maxMs` for room, the board's event loop going on meanwhile; returns early
  // once the board is asked to stop.
  virtual void waitWritable(uint32_t maxMs) = 0;

 protected:
  ~ConsoleSink() = default;
};

}  // namespace host
