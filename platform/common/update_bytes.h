// What the HELLO gate releases as ordinary bytes, queued ahead of the application: at most the
// receive ring's bytes plus a HELLO's worth that turned out not to be one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hello_gate.h"
#include "receive_ring.h"
#include "update/frame.h"

namespace platform {

class ReleasedBytes final : public orvane::update::OrdinaryBytes {
 public:
  static constexpr size_t kCapacity = ReceiveRing::kCapacity + orvane::update::kHelloFrameSize;

  void take(uint8_t byte) override {
    if (count_ == kCapacity) return;  // cannot happen: the gate is fed only with room for all
    bytes_[(first_ + count_) % kCapacity] = byte;
    ++count_;
  }
  int pop() {
    if (count_ == 0) return -1;
    const uint8_t byte = bytes_[first_];
    first_ = (first_ + 1) % kCapacity;
    --count_;
    return byte;
  }
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

 private:
  uint8_t bytes_[kCapacity] = {};
  size_t first_ = 0;
  size_t count_ = 0;
};

}  // namespace platform
