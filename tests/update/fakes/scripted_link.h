// The peer's side of the link as a script: bytes it sends, and the moment it drops. Once the
// script is used up the link is quiet and each wait passes its whole timeout on the clock, so a
// session's idle end comes after the same number of waits on every run.
#pragma once

#include <deque>
#include <vector>

#include "seams.h"
#include "update/frame.h"

namespace update_test {

class ManualClock final : public orvane::update::MillisecondClock {
 public:
  uint32_t nowMs() override { return now; }
  uint32_t now = 1000;
};

class ScriptedLink final : public orvane::update::UpdateLink {
 public:
  explicit ScriptedLink(ManualClock& clock) : clock_(clock) {}

  void queue(std::vector<uint8_t> bytes) { script_.push_back({std::move(bytes), false}); }
  void queueDrop() { script_.push_back({{}, true}); }
  void reconnect() { connected_ = true; }

  size_t receive(std::span<uint8_t> out, uint32_t timeoutMs) override;
  void send(std::span<const uint8_t> bytes) override;
  bool connected() override;

  // Every frame the node sent, decoded; bytes that made no frame are a failure of their own.
  struct Reply {
    orvane::update::FrameType type;
    uint8_t sequence;
    std::vector<uint8_t> payload;
  };
  std::vector<Reply> takeReplies();
  size_t strayBytes() const { return stray_; }

 private:
  struct Event {
    std::vector<uint8_t> bytes;
    bool drop;
  };
  ManualClock& clock_;
  std::deque<Event> script_;
  bool connected_ = true;
  orvane::update::FrameDecoder decoder_;
  std::vector<Reply> replies_;
  size_t stray_ = 0;
};

}  // namespace update_test
