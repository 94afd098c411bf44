// One node's poller feeding the page and the metrics: every record, every silence and lost
// link go to the store, and the switches asked for on the page go to the node ahead of its
// next request, as the MQTT bridge's do.
#pragma once

#include <array>
#include <optional>

#include "node_store.h"
#include "reading_sink.h"
#include "switch_confirmation.h"

namespace orvane::monitor {

class WebSink final : public ReadingSink, public CommandSource {
 public:
  WebSink(NodeStore& store, size_t node) : store_(store), node_(node) {}

  void answered(const Reading& reading, WallClock::time_point time) override;
  void silent() override;
  void linkLost() override;

  int wakeFd() const override { return store_.wakeFd(node_); }
  std::string takeCommands(size_t room) override;
  void recordRequested() override;

 private:
  // A request is a failure when no readable record answered it by the next one.
  void requestEnded();

  NodeStore& store_;
  const size_t node_;
  SwitchConfirmation switches_;
  bool awaiting_ = false;
  // What the page shows of the outputs: the record's levels, or what a switch confirmed where
  // the record has none; unknown after the link was lost (the node may have restarted).
  std::array<std::optional<bool>, kOutputCount> outputs_{};
};

}  // namespace orvane::monitor
