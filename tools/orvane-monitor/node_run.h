// One node's run on a thread of its own, with a stop of its own so that a reload can end it
// while the others go on.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "configuration.h"
#include "line_writer.h"
#include "link_turns.h"
#include "monitor.h"
#include "mqtt_bridge.h"
#include "web/web_front.h"

namespace orvane::monitor {

class NodeRun {
 public:
  // `endedFd` is written to when the run ends by itself. With `turns`, a bt:// node takes
  // turns for the adapter's links.
  NodeRun(const NodeSetup& setup, const Timing& timing, LineWriter& out, LineWriter& err,
          bool labelled, int endedFd, LinkTurns* turns);
  ~NodeRun();
  NodeRun(const NodeRun&) = delete;
  NodeRun& operator=(const NodeRun&) = delete;

  const NodeSetup& setup() const { return setup_; }
  // The log and the terminal, the bridge on `session` and the page's entry `pageIndex` of
  // `web` (each if any); an exit status when the log cannot be had, with nothing left open.
  std::optional<int> open(BrokerSession* session, WebFront* web, std::optional<size_t> pageIndex);
  // Closes what `open` opened, for a run that never starts.
  void abandon(int status);
  void start();
  // Asks the run to end; `join` waits for it and gives its exit status.
  void stop();
  int join();
  bool ended() const { return ended_; }
  // Takes the node off the session once the run has ended.
  void detach(BrokerSession* session, bool retire);

 private:
  const NodeSetup setup_;  // what the run and the bridge refer to, for as long as they live
  int stopFds_[2] = {-1, -1};
  const int endedFd_;
  std::unique_ptr<Monitor> monitor_;
  std::shared_ptr<MqttBridge> bridge_;
  std::thread thread_;
  std::atomic<bool> ended_{false};
  int status_ = kExitOk;
};

}  // namespace orvane::monitor
