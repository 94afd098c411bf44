// A running bridge told to read its config again (SIGHUP, as `systemctl reload` sends it): the
// nodes added start, the nodes removed are taken off the broker, a changed node starts again,
// and a node left as it was keeps its connection; a config that would not start changes
// nothing. Watched through a real broker.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "child_process.h"
#include "fake_node.h"
#include "mqtt_test_support.h"

namespace orvane::monitor::testing_support {
namespace {

using namespace std::chrono_literals;
using Stream = ChildProcess::Stream;

constexpr auto kWait = 15s;

class Reload : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto* node : {&kept_, &removed_, &added_}) {
      *node = FakeNode::onTcp({.readings = "23.5,45.2,1013"});
    }
    config_ = broker_.directory() + "/monitor.yaml";
  }

  std::string entry(const char* id, const FakeNode& node, const char* interval = "0.2") {
    return std::string("  - {id: ") + id +
           ", link: 'tcp://127.0.0.1:" + std::to_string(node.port()) + "', interval: " + interval +
           "}\n";
  }
  void writeConfig(const std::string& nodes) {
    std::ofstream(config_) << "mqtt:\n  url: " << broker_.url()
                           << "\nhome_assistant:\n  discovery: true\nnodes:\n"
                           << nodes;
  }
  bool online(const std::string& id, size_t from = 0) {
    return watcher_.waitForPayload("orvane/" + id + "/availability", "online", kWait, from)
        .has_value();
  }
  static std::string discoveryConfig(const std::string& id) {
    return "homeassistant/sensor/" + id + "/temperature/config";
  }

  Broker broker_;
  Watcher watcher_{broker_.port()};
  std::unique_ptr<FakeNode> kept_;
  std::unique_ptr<FakeNode> removed_;
  std::unique_ptr<FakeNode> added_;
  std::string config_;
};

TEST_F(Reload, AppliesTheNewConfigNodeByNodeAndRefusesOneThatWouldNotStart) {
  writeConfig(entry("kept", *kept_) + entry("removed", *removed_));
  ChildProcess monitor({ORVANE_MONITOR_PATH, "--config", config_});
  ASSERT_TRUE(online("kept"));
  ASSERT_TRUE(online("removed"));

  // Refused: one line, and both nodes go on being polled over their first connections.
  writeConfig(entry("kept", *kept_) + entry("removed", *removed_) + entry("Kept", *added_));
  monitor.signal(SIGHUP);
  const auto refused = monitor.waitForLineContaining(Stream::Err, "reload refused", kWait);
  ASSERT_TRUE(refused);
  EXPECT_NE(refused->find(config_ + ":8: nodes[2].id 'Kept' is given to another node too"),
            std::string::npos)
      << *refused;
  const size_t polled = removed_->requestTimes().size();
  ASSERT_TRUE(removed_->waitForReceived(removed_->received().size() + 3, kWait));
  EXPECT_GT(removed_->requestTimes().size(), polled);
  EXPECT_EQ(added_->accepted(), 0);

  // One node removed, one added, one left as it was.
  const size_t beforeReload = watcher_.mark();
  writeConfig(entry("kept", *kept_) + entry("added", *added_));
  monitor.signal(SIGHUP);
  ASSERT_TRUE(monitor.waitForLineContaining(
      Stream::Err, "reloaded: 1 added, 1 removed, 0 restarted, 1 unchanged", kWait));
  ASSERT_TRUE(online("added", beforeReload));
  // Retired as --ha-remove retires a node: Home Assistant forgets the device.
  EXPECT_TRUE(watcher_.waitForPayload(discoveryConfig("removed"), "", kWait, beforeReload));
  EXPECT_TRUE(watcher_.waitForPayload("orvane/removed/availability", "", kWait, beforeReload));
  const size_t removedRequests = removed_->requestTimes().size();
  ASSERT_TRUE(kept_->waitForReceived(kept_->received().size() + 3, kWait));
  EXPECT_EQ(removed_->requestTimes().size(), removedRequests);
  EXPECT_EQ(kept_->accepted(), 1);
  EXPECT_TRUE(watcher_.since(beforeReload, discoveryConfig("kept")).empty());

  // A changed node starts again, on a connection of its own; the other is left alone.
  writeConfig(entry("kept", *kept_, "0.3") + entry("added", *added_));
  monitor.signal(SIGHUP);
  ASSERT_TRUE(monitor.waitForLineContaining(
      Stream::Err, "reloaded: 0 added, 0 removed, 1 restarted, 1 unchanged", kWait));
  const size_t keptRequests = kept_->requestTimes().size();
  ASSERT_TRUE(kept_->waitForReceived(kept_->received().size() + 3, kWait));
  EXPECT_GT(kept_->requestTimes().size(), keptRequests);
  EXPECT_EQ(kept_->accepted(), 2);
  EXPECT_EQ(added_->accepted(), 1);

  // An ordinary stop, however many reloads came before, is a success.
  monitor.signal(SIGTERM);
  EXPECT_EQ(monitor.wait(10s), 0);

  // --ha-remove takes every node of the file off the broker.
  const size_t beforeRemoval = watcher_.mark();
  ChildProcess remove({ORVANE_MONITOR_PATH, "--config", config_, "--ha-remove"});
  EXPECT_EQ(remove.wait(kWait), 0);
  for (const std::string id : {"kept", "added"}) {
    EXPECT_TRUE(watcher_.waitForPayload(discoveryConfig(id), "", kWait, beforeRemoval)) << id;
  }
}

}  // namespace
}  // namespace orvane::monitor::testing_support
