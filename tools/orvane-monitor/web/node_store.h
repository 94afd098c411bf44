// What the page and the metrics know of every node of the process: its last reading, whether
// it answers, its outputs as confirmed, its counters and a bounded ring of recent readings.
// The pollers write it from their threads, the HTTP workers read it; switches asked for on the
// page wait here until the node's poller takes them.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "format.h"
#include "node_commands.h"
#include "record.h"

namespace orvane::monitor {

// Milliseconds since the Unix epoch, as the page's clock counts.
using EpochMs = int64_t;
EpochMs epochMs(WallClock::time_point time);

// One reading as the page plots it: a quantity the record did not carry whole, or a node
// without a sensor, has none.
struct HistoryPoint {
  EpochMs time;
  std::optional<double> temperatureC;
  std::optional<double> humidityPct;
  std::optional<double> pressurePa;
};
HistoryPoint historyPoint(const Reading& reading, WallClock::time_point time);

struct ShownNode {
  std::string id;
  std::string name;  // shown on the page; any text
  std::string link;  // as the user wrote it
  double intervalSeconds;
};

struct NodeSnapshot {
  ShownNode description;
  bool online = false;
  std::optional<RecordLayout> layout;
  std::optional<EpochMs> lastSeen;  // the last record of any kind
  std::optional<Reading> reading;   // the last one, at lastSeen
  std::array<std::optional<bool>, kOutputCount> outputs{};
  uint64_t polls = 0;
  uint64_t failures = 0;
};

class NodeStore {
 public:
  explicit NodeStore(size_t historySize) : historySize_(historySize) {}
  ~NodeStore();
  NodeStore(const NodeStore&) = delete;
  NodeStore& operator=(const NodeStore&) = delete;

  // Before any poller or worker runs. Its index names the node from then on; false when the
  // wake-up for its switches cannot be made.
  bool add(ShownNode description, std::vector<HistoryPoint> earlier);

  // From the pollers.
  void polled(size_t node);
  void failed(size_t node);
  void answered(size_t node, const Reading& reading, WallClock::time_point time,
                const std::array<std::optional<bool>, kOutputCount>& outputs);
  void offline(size_t node);

  // From the page: asks for an output, coalesced with what waits. False for a node or output
  // that is not there.
  bool requestSwitch(const std::string& nodeId, unsigned output, bool on);
  // For the node's poller: readable while switches wait; and the levels waiting, taken.
  int wakeFd(size_t node) const;
  std::vector<OutputLevel> takeSwitches(size_t node);

  // For the workers.
  std::vector<NodeSnapshot> snapshot() const;
  // A node's readings after `since`, oldest first; none for a node not there.
  std::optional<std::vector<HistoryPoint>> history(const std::string& nodeId, EpochMs since) const;
  // Grows with every change a page would show.
  uint64_t version() const;
  // Until the version is past `seen`, the store stops or `timeout` passes; the version then.
  uint64_t waitForChange(uint64_t seen, std::chrono::milliseconds timeout) const;
  // Wakes every waiter for good: the server is stopping.
  void stop();
  bool stopped() const;

 private:
  struct Node {
    NodeSnapshot state;
    std::deque<HistoryPoint> history;
    std::array<std::optional<bool>, kOutputCount> wanted{};
    int wake = -1;
  };
  void changedLocked();

  const size_t historySize_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::unique_ptr<Node>> nodes_;
  uint64_t version_ = 0;
  bool stopped_ = false;
};

}  // namespace orvane::monitor
