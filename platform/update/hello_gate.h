// Sits in the ordinary receive path and watches for a HELLO. A byte 0x00 and what follows are
// held back while they may still be a HELLO, at most 100 ms after the last of them; once they
// cannot be, or in time, they go on in order as ordinary bytes. A whole HELLO with a good CRC
// is consumed and reported, and nothing of it reaches the application.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "update/frame.h"

namespace orvane::update {

// Where ordinary bytes go on (the application's receive ring).
class OrdinaryBytes {
 public:
  virtual void take(uint8_t byte) = 0;

 protected:
  ~OrdinaryBytes() = default;
};

class HelloGate {
 public:
  static constexpr uint32_t kHoldMs = 100;

  explicit HelloGate(OrdinaryBytes& ordinary) : ordinary_(ordinary) {}

  // One received byte at `nowMs`. True when it completed a HELLO: the caller enters update
  // mode with helloSequence() and hands the bytes after this one to the session, not here.
  bool feed(uint8_t byte, uint32_t nowMs);

  // Releases what is held once 100 ms have passed since the last byte; call it whenever the
  // receive path is polled, bytes or not.
  void poll(uint32_t nowMs);

  bool holding() const { return held_ > 0; }
  // How long until poll() releases what is held; 0 once it is due.
  uint32_t msUntilRelease(uint32_t nowMs) const {
    const uint32_t elapsed = nowMs - lastByteMs_;
    return elapsed >= kHoldMs ? 0 : kHoldMs - elapsed;
  }
  uint8_t helloSequence() const { return sequence_; }

 private:
  // Matches held_[from..] afresh; releases leading bytes until what is left may still be a
  // HELLO (or nothing is left).
  void rematch();
  void release(size_t count);

  OrdinaryBytes& ordinary_;
  HelloMatcher matcher_;
  std::array<uint8_t, kHelloFrameSize> bytes_{};
  size_t held_ = 0;
  uint32_t lastByteMs_ = 0;
  uint8_t sequence_ = 0;
};

}  // namespace orvane::update
