#include "hello_gate.h"

namespace orvane::update {

bool HelloGate::feed(uint8_t byte, uint32_t nowMs) {
  lastByteMs_ = nowMs;
  if (held_ == 0 && byte != kFramePreamble[0]) {
    ordinary_.take(byte);
    return false;
  }
  bytes_[held_++] = byte;
  switch (matcher_.feed(byte)) {
    case HelloMatcher::Step::Prefix:
      return false;
    case HelloMatcher::Step::Hello:
      sequence_ = matcher_.sequence();
      held_ = 0;
      return true;
    case HelloMatcher::Step::NoMatch:
      // A later 0x00 among the held bytes may begin the real HELLO.
      release(1);
      rematch();
      return false;
  }
  return false;
}

void HelloGate::poll(uint32_t nowMs) {
  if (held_ > 0 && nowMs - lastByteMs_ >= kHoldMs) {
    release(held_);
    matcher_.reset();
  }
}

void HelloGate::rematch() {
  for (;;) {
    matcher_.reset();
    size_t i = 0;
    bool matches = held_ > 0 && bytes_[0] == kFramePreamble[0];
    // A held run is shorter than a whole HELLO, so it can only end as a prefix or a mismatch.
    while (matches && i < held_) matches = matcher_.feed(bytes_[i++]) == HelloMatcher::Step::Prefix;
    if (matches || held_ == 0) return;
    release(1);
  }
}

void HelloGate::release(size_t count) {
  for (size_t i = 0; i < count; ++i) ordinary_.take(bytes_[i]);
  for (size_t i = count; i < held_; ++i) bytes_[i - count] = bytes_[i];
  held_ -= count;
}

}  // namespace orvane::update
