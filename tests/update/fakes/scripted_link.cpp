#include "scripted_link.h"

#include <algorithm>

namespace update_test {

size_t ScriptedLink::receive(std::span<uint8_t> out, uint32_t timeoutMs) {
  if (!connected_ || script_.empty() || script_.front().drop) {
    clock_.now += timeoutMs;
    return 0;
  }
  std::vector<uint8_t>& bytes = script_.front().bytes;
  const size_t n = std::min(out.size(), bytes.size());
  std::copy_n(bytes.begin(), n, out.begin());
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
  if (bytes.empty()) script_.pop_front();
  clock_.now += 1;  // bytes take time on a wire too
  return n;
}

void ScriptedLink::send(std::span<const uint8_t> bytes) {
  for (const uint8_t b : bytes) {
    switch (decoder_.feed(b)) {
      case orvane::update::FrameDecoder::Step::Prefix:
        break;
      case orvane::update::FrameDecoder::Step::Complete: {
        const auto f = decoder_.frame();
        replies_.push_back({static_cast<orvane::update::FrameType>(f.type), f.sequence,
                            std::vector<uint8_t>(f.payload.begin(), f.payload.end())});
        break;
      }
      default:
        ++stray_;
    }
  }
}

bool ScriptedLink::connected() {
  if (connected_ && !script_.empty() && script_.front().drop) {
    script_.pop_front();
    connected_ = false;
  }
  return connected_;
}

std::vector<ScriptedLink::Reply> ScriptedLink::takeReplies() {
  std::vector<Reply> out;
  out.swap(replies_);
  return out;
}

}  // namespace update_test
