#include "update_receive.h"

namespace platform::rp2040::update_receive {
namespace {

uint8_t slots[kSlots];
std::atomic<size_t> head{0};
std::atomic<size_t> tail{0};
std::atomic<bool> on{false};

}  // namespace

bool active() {
  return on.load(std::memory_order_acquire);
}

void push(uint8_t byte) {
  const size_t at = head.load(std::memory_order_relaxed);
  const size_t next = (at + 1) % kSlots;
  if (next == tail.load(std::memory_order_acquire)) return;  // the frame's CRC catches it
  slots[at] = byte;
  head.store(next, std::memory_order_release);
}

void begin() {
  tail.store(head.load(std::memory_order_acquire), std::memory_order_release);
  on.store(true, std::memory_order_release);
}

void end() {
  on.store(false, std::memory_order_release);
}

bool waiting() {
  return head.load(std::memory_order_acquire) != tail.load(std::memory_order_relaxed);
}

size_t take(std::span<uint8_t> out) {
  size_t taken = 0;
  size_t at = tail.load(std::memory_order_relaxed);
  while (taken < out.size() && at != head.load(std::memory_order_acquire)) {
    out[taken++] = slots[at];
    at = (at + 1) % kSlots;
  }
  tail.store(at, std::memory_order_release);
  return taken;
}

}  // namespace platform::rp2040::update_receive
