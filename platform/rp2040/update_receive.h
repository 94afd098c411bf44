// Where the Bluetooth UART's interrupt puts received bytes while the node is in update mode:
// room for two whole frames, against the 31-byte ring of the ordinary mode. One producer (the
// interrupt) and one consumer (the update session), each index written by one side only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "update/frame.h"

namespace platform::rp2040::update_receive {

inline constexpr size_t kSlots = 2 * orvane::update::kMaxFrameSize;

// Called with the interrupt masked or from it.
bool active();
void push(uint8_t byte);

// The session's side: switching the interrupt over, and taking what it put here.
void begin();
void end();
bool waiting();
size_t take(std::span<uint8_t> out);

}  // namespace platform::rp2040::update_receive
