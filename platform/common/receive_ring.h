// Receive queue of the Bluetooth port: one slot more than the protocol's queue depth, one
// always free, so at most kReceiveQueueDepth (31) bytes wait.
// One producer (the link's background work, an interrupt on the chip) and one consumer (the
// application) share it without a lock: each index is written by one side only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "node_protocol.h"

namespace platform {

class ReceiveRing {
 public:
  static constexpr size_t kSlots = orvane::protocol::kReceiveQueueDepth + 1;
  static constexpr size_t kCapacity = kSlots - 1;

  // Producer side. Returns false, dropping the byte, when the ring is full.
  bool push(uint8_t byte) {
    const uint8_t head = head_.load(std::memory_order_relaxed);
    const uint8_t next = static_cast<uint8_t>((head + 1) % kSlots);
    if (next == tail_.load(std::memory_order_acquire)) {
      ++dropped_;
      return false;
    }
    slots_[head] = byte;
    head_.store(next, std::memory_order_release);
    return true;
  }

  // Consumer side. Returns -1 when empty.
  int pop() {
    const uint8_t tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return -1;
    const uint8_t byte = slots_[tail];
    tail_.store(static_cast<uint8_t>((tail + 1) % kSlots), std::memory_order_release);
    return byte;
  }

  // Consumer side: how many of the waiting bytes come before the first `value` (all of them
  // if none is `value`).
  size_t countBefore(uint8_t value) const {
    const size_t head = head_.load(std::memory_order_acquire);
    size_t count = 0;
    for (size_t at = tail_.load(std::memory_order_relaxed); at != head; at = (at + 1) % kSlots) {
      if (slots_[at] == value) break;
      ++count;
    }
    return count;
  }

  size_t size() const {
    const size_t head = head_.load(std::memory_order_acquire);
    const size_t tail = tail_.load(std::memory_order_acquire);
    return (head + kSlots - tail) % kSlots;
  }
  bool empty() const { return size() == 0; }

  // Bytes refused since start; for diagnostics and tests only.
  uint32_t dropped() const { return dropped_; }

 private:
  uint8_t slots_[kSlots] = {};
  std::atomic<uint8_t> head_{0};
  std::atomic<uint8_t> tail_{0};
  uint32_t dropped_ = 0;
};

}  // namespace platform
