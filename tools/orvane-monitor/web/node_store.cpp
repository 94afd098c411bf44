#include "node_store.h"

#include <sys/eventfd.h>
#include <unistd.h>

namespace orvane::monitor {
namespace {

std::optional<double> whole(const std::optional<Quantity>& quantity) {
  if (!quantity || quantity->cut) return std::nullopt;
  return quantity->value;
}

}  // namespace

EpochMs epochMs(WallClock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

HistoryPoint historyPoint(const Reading& reading, WallClock::time_point time) {
  return {epochMs(time), whole(reading.temperatureC), whole(reading.humidityPct),
          whole(reading.pressurePa)};
}

NodeStore::~NodeStore() {
  for (const auto& node : nodes_) {
    if (node->wake >= 0) ::close(node->wake);
  }
}

bool NodeStore::add(ShownNode description, std::vector<HistoryPoint> earlier) {
  auto node = std::make_unique<Node>();
  node->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (node->wake < 0) return false;
  node->state.description = std::move(description);
  if (earlier.size() > historySize_) {
    earlier.erase(earlier.begin(), earlier.end() - static_cast<std::ptrdiff_t>(historySize_));
  }
  node->history.assign(earlier.begin(), earlier.end());
  std::lock_guard lock(mutex_);
  nodes_.push_back(std::move(node));
  return true;
}

void NodeStore::changedLocked() {
  ++version_;
  changed_.notify_all();
}

void NodeStore::polled(size_t node) {
  std::lock_guard lock(mutex_);
  ++nodes_[node]->state.polls;
}

void NodeStore::failed(size_t node) {
  std::lock_guard lock(mutex_);
  ++nodes_[node]->state.failures;
}

void NodeStore::answered(size_t index, const Reading& reading, WallClock::time_point time,
                         const std::array<std::optional<bool>, kOutputCount>& outputs) {
  std::lock_guard lock(mutex_);
  Node& node = *nodes_[index];
  node.state.online = true;
  node.state.layout = reading.layout;
  node.state.lastSeen = epochMs(time);
  node.state.reading = reading;
  node.state.outputs = outputs;
  node.history.push_back(historyPoint(reading, time));
  while (node.history.size() > historySize_) node.history.pop_front();
  changedLocked();
}

void NodeStore::offline(size_t index) {
  std::lock_guard lock(mutex_);
  Node& node = *nodes_[index];
  if (!node.state.online) return;
  node.state.online = false;
  changedLocked();
}

bool NodeStore::requestSwitch(const std::string& nodeId, unsigned output, bool on) {
  if (output < 1 || output > kOutputCount) return false;
  std::lock_guard lock(mutex_);
  for (const auto& node : nodes_) {
    if (node->state.description.id != nodeId) continue;
    node->wanted[output - 1] = on;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(node->wake, &one, sizeof one);
    return true;
  }
  return false;
}

int NodeStore::wakeFd(size_t node) const {
  std::lock_guard lock(mutex_);
  return nodes_[node]->wake;
}

std::vector<OutputLevel> NodeStore::takeSwitches(size_t index) {
  std::lock_guard lock(mutex_);
  Node& node = *nodes_[index];
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t ignored = ::read(node.wake, &count, sizeof count);
  std::vector<OutputLevel> levels;
  for (unsigned i = 0; i < kOutputCount; ++i) {
    if (node.wanted[i]) levels.push_back({i + 1, *node.wanted[i]});
    node.wanted[i].reset();
  }
  return levels;
}

std::vector<NodeSnapshot> NodeStore::snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<NodeSnapshot> states;
  states.reserve(nodes_.size());
  for (const auto& node : nodes_) states.push_back(node->state);
  return states;
}

std::optional<std::vector<HistoryPoint>> NodeStore::history(const std::string& nodeId,
                                                            EpochMs since) const {
  std::lock_guard lock(mutex_);
  for (const auto& node : nodes_) {
    if (node->state.description.id != nodeId) continue;
    std::vector<HistoryPoint> points;
    for (const HistoryPoint& point : node->history) {
      if (point.time > since) points.push_back(point);
    }
    return points;
  }
  return std::nullopt;
}

uint64_t NodeStore::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

uint64_t NodeStore::waitForChange(uint64_t seen, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, timeout, [&] { return version_ != seen || stopped_; });
  return version_;
}

void NodeStore::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
}

bool NodeStore::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

}  // namespace orvane::monitor
