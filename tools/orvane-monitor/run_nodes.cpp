#include "run_nodes.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "link_turns.h"
#include "mqtt_bridge.h"
#include "web/web_front.h"

namespace orvane::monitor {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

int retire(const Configuration& configuration, SayLine say) {
  const NodeSetup& node = configuration.nodes.front();
  const std::chrono::duration<double> timeout(
      node.run.timeoutSeconds.value_or(kDefaultTimeoutSeconds));
  return BrokerSession::retire(node, *configuration.broker, duration_cast<milliseconds>(timeout),
                               std::move(say));
}

// The runs that could start: each with its log and terminal, and its bridge on the session.
struct Runs {
  std::vector<std::unique_ptr<Monitor>> monitors;
  std::vector<int> statuses;  // of the runs that never started, kExitOk for the others
};

bool overBluetooth(const NodeSetup& node) {
  return std::holds_alternative<RfcommAddress>(node.node.address);
}

// The adapter's links to share, when more bt:// nodes are listed than it keeps at once.
std::unique_ptr<LinkTurns> turnsFor(const Configuration& configuration, const SayLine& say) {
  const auto nodes = static_cast<unsigned>(
      std::count_if(configuration.nodes.begin(), configuration.nodes.end(), overBluetooth));
  if (nodes <= configuration.bluetoothLinks) return nullptr;
  say(std::to_string(nodes) + " bt:// nodes for " + std::to_string(configuration.bluetoothLinks) +
      " Bluetooth links: they take turns, each connecting for a reading");
  return std::make_unique<LinkTurns>(configuration.bluetoothLinks);
}

Runs prepare(const Configuration& configuration, const Timing& timing, int stopFd, LineWriter& out,
             LineWriter& err, BrokerSession* session, LinkTurns* turns, WebFront* web) {
  Runs runs;
  for (const NodeSetup& node : configuration.nodes) {
    const std::string label = configuration.nameEachNode ? effectiveNodeId(node.node) : "";
    auto monitor = std::make_unique<Monitor>(node, timing, stopFd, out, err, label);
    if (turns && overBluetooth(node)) monitor->takeTurns(*turns);
    // A log that cannot be had is a usage error before the broker hears of the node.
    if (const std::optional<int> status = monitor->openSinks()) {
      runs.statuses.push_back(*status);
      continue;
    }
    if (session) {
      std::shared_ptr<MqttBridge> bridge = session->attach(node, monitor->sayer());
      MqttBridge* commands = bridge.get();
      monitor->addSink(std::move(bridge), commands);
    }
    if (web) {
      WebFront::Sink page = web->sinkFor(runs.statuses.size());
      monitor->addSink(std::move(page.sink), page.commands);
    }
    runs.monitors.push_back(std::move(monitor));
    runs.statuses.push_back(kExitOk);
  }
  return runs;
}

// One node on this thread; several each on its own.
std::vector<int> runAll(const std::vector<std::unique_ptr<Monitor>>& monitors) {
  std::vector<int> statuses(monitors.size(), kExitOk);
  if (monitors.size() == 1) {
    statuses[0] = monitors[0]->run();
    return statuses;
  }
  std::vector<std::thread> threads;
  threads.reserve(monitors.size());
  for (size_t i = 0; i < monitors.size(); ++i) {
    threads.emplace_back([&, i] { statuses[i] = monitors[i]->run(); });
  }
  for (std::thread& thread : threads) thread.join();
  return statuses;
}

}  // namespace

int runConfiguration(const Configuration& configuration, const Timing& timing, int stopFd,
                     LineWriter& out, LineWriter& err) {
  const SayLine say = [&err](const std::string& line) { err.line("orvane-monitor: " + line); };
  if (configuration.broker && configuration.nodes.size() == 1 &&
      configuration.nodes.front().run.removeFromBroker) {
    return retire(configuration, say);
  }
  std::unique_ptr<BrokerSession> session =
      configuration.broker ? BrokerSession::create(*configuration.broker, say) : nullptr;
  // The page serves every node, and listens before any is polled.
  std::unique_ptr<WebFront> web;
  if (configuration.web) {
    auto started = WebFront::start(*configuration.web, configuration.nodes);
    if (const std::string* error = std::get_if<std::string>(&started)) {
      say("cannot serve the page: " + *error);
      return kExitUsage;
    }
    web = std::move(std::get<std::unique_ptr<WebFront>>(started));
    say("page and metrics on " + web->url());
  }
  std::unique_ptr<LinkTurns> turns = turnsFor(configuration, say);
  Runs runs =
      prepare(configuration, timing, stopFd, out, err, session.get(), turns.get(), web.get());
  // Before the nodes: a bridge that cannot work is a usage error, whatever the nodes do.
  if (session && !runs.monitors.empty()) {
    if (const std::optional<std::string> error = session->start()) {
      say("cannot bridge to MQTT: " + *error);
      for (const std::unique_ptr<Monitor>& monitor : runs.monitors) monitor->abandon(kExitUsage);
      return kExitUsage;
    }
  }
  std::vector<int> statuses = runAll(runs.monitors);
  if (session) session->close();
  statuses.insert(statuses.end(), runs.statuses.begin(), runs.statuses.end());
  // A usage error outweighs a run that could not do its work.
  return *std::max_element(statuses.begin(), statuses.end());
}

int runConfiguration(const Configuration& configuration, const Timing& timing, int stopFd,
                     std::FILE* out, std::FILE* err) {
  // One writer for each stream: the nodes' lines queue up together, whole.
  LineWriter errWriter(err, "standard error");
  LineWriter outWriter(out, "standard output", &errWriter);
  return runConfiguration(configuration, timing, stopFd, outWriter, errWriter);
}

}  // namespace orvane::monitor
