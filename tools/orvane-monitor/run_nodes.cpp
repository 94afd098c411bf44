#include "run_nodes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <vector>

#include "link_turns.h"
#include "mqtt_bridge.h"
#include "node_run.h"
#include "start_checks.h"
#include "web/web_front.h"

namespace orvane::monitor {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

int retire(const Configuration& configuration, const SayLine& say) {
  int status = kExitOk;
  for (const NodeSetup& node : configuration.nodes) {
    const std::chrono::duration<double> timeout(
        node.run.timeoutSeconds.value_or(kDefaultTimeoutSeconds));
    status = std::max(status, BrokerSession::retire(node, *configuration.broker,
                                                    duration_cast<milliseconds>(timeout), say));
  }
  return status;
}

bool overBluetooth(const NodeSetup& node) {
  return std::holds_alternative<RfcommAddress>(node.node.address);
}

// Whether the adapter's links are to be shared: more bt:// nodes than it keeps at once.
bool takingTurns(const Configuration& configuration) {
  const auto nodes = static_cast<unsigned>(
      std::count_if(configuration.nodes.begin(), configuration.nodes.end(), overBluetooth));
  return nodes > configuration.bluetoothLinks;
}

void drain(int fd) {
  char bytes[64];
  while (::read(fd, bytes, sizeof bytes) > 0) {
  }
}

std::string counted(size_t count, const char* what) {
  return std::to_string(count) + " " + what;
}

// Every node of the process, as the current config has them.
class Runs {
 public:
  Runs(const Timing& timing, LineWriter& out, LineWriter& err, int endedFd, SayLine say,
       WebFront* web)
      : timing_(timing), out_(out), err_(err), endedFd_(endedFd), say_(std::move(say)), web_(web) {}
  ~Runs() { stopAll(); }

  // Opens every node's log and bridge; none is opened when one cannot be.
  std::optional<int> open(const Configuration& configuration, BrokerSession* session) {
    shareLinks(configuration);
    current_.bluetoothLinks = configuration.bluetoothLinks;
    for (const NodeSetup& node : configuration.nodes) {
      // The page lists the nodes it started with, in their order.
      pageIndex_.emplace(effectiveNodeId(node.node), pageIndex_.size());
      auto run = std::make_unique<NodeRun>(node, timing_, out_, err_, configuration.nameEachNode,
                                           endedFd_, turns_.get());
      // A log that cannot be had refuses the whole start, before the broker hears of any node:
      // a service that runs on with a node missing looks healthy and is not.
      if (const std::optional<int> status =
              run->open(session, web_, pageIndex_.at(effectiveNodeId(node.node)))) {
        for (const auto& opened : runs_) opened->abandon(*status);
        runs_.clear();
        return status;
      }
      runs_.push_back(std::move(run));
    }
    return std::nullopt;
  }
  void abandonAll(int status) {
    for (const auto& run : runs_) run->abandon(status);
  }
  void startAll() {
    for (const auto& run : runs_) run->start();
  }
  bool allEnded() const {
    return std::all_of(runs_.begin(), runs_.end(), [](const auto& run) { return run->ended(); });
  }
  // Stops every run and gives the worst exit status.
  int stopAll() {
    for (const auto& run : runs_) run->stop();
    int status = kExitOk;
    for (const auto& run : runs_) status = std::max(status, run->join());
    runs_.clear();
    return status;
  }
  int joinAll() {
    int status = kExitOk;
    for (const auto& run : runs_) status = std::max(status, run->join());
    return status;
  }

  // The new config's nodes, each by its id: what is new starts, what is gone is retired, what
  // changed starts again, and the rest runs on untouched. One line says what was done.
  std::string apply(const Configuration& next, BrokerSession* session);

 private:
  // The adapter's links to share, when more bt:// nodes are listed than it keeps at once.
  void shareLinks(const Configuration& configuration) {
    if (!takingTurns(configuration)) {
      turns_.reset();
      return;
    }
    const auto nodes =
        std::count_if(configuration.nodes.begin(), configuration.nodes.end(), overBluetooth);
    say_(std::to_string(nodes) + " bt:// nodes for " +
         std::to_string(configuration.bluetoothLinks) +
         " Bluetooth links: they take turns, each connecting for a reading");
    turns_ = std::make_unique<LinkTurns>(configuration.bluetoothLinks);
  }

  const Timing& timing_;
  LineWriter& out_;
  LineWriter& err_;
  const int endedFd_;
  const SayLine say_;
  WebFront* const web_;
  // Each node's entry on the page, by its id.
  std::map<std::string, size_t> pageIndex_;
  Configuration current_;             // the settings that are not a node's
  std::unique_ptr<LinkTurns> turns_;  // before the runs, which use it
  std::vector<std::unique_ptr<NodeRun>> runs_;
};

std::string Runs::apply(const Configuration& next, BrokerSession* session) {
  const auto findIn = [](const Configuration& configuration, const std::string& id) {
    return std::find_if(configuration.nodes.begin(), configuration.nodes.end(),
                        [&](const NodeSetup& node) { return effectiveNodeId(node.node) == id; });
  };
  // Sharing the links or not, every bt:// node starts again with the new way.
  const bool turnsChange = takingTurns(next) != (turns_ != nullptr) ||
                           (turns_ && next.bluetoothLinks != current_.bluetoothLinks);
  std::vector<std::unique_ptr<NodeRun>> kept;
  std::vector<std::unique_ptr<NodeRun>> ending;
  std::vector<bool> retire;
  for (auto& run : runs_) {
    const auto found = findIn(next, effectiveNodeId(run->setup().node));
    const bool sameTurns = !turnsChange || !overBluetooth(run->setup());
    if (found != next.nodes.end() && *found == run->setup() && sameTurns) {
      kept.push_back(std::move(run));
      continue;
    }
    retire.push_back(found == next.nodes.end());
    ending.push_back(std::move(run));
  }
  // Ended together, so that no node waits for another's stop.
  for (const auto& run : ending) run->stop();
  size_t removed = 0;
  for (size_t i = 0; i < ending.size(); ++i) {
    ending[i]->join();
    ending[i]->detach(session, retire[i]);
    removed += retire[i] ? 1 : 0;
  }
  const size_t restarted = ending.size() - removed;
  const size_t unchanged = kept.size();
  ending.clear();
  runs_ = std::move(kept);
  if (turnsChange) shareLinks(next);
  current_.bluetoothLinks = next.bluetoothLinks;
  size_t added = 0;
  size_t leftOut = 0;
  size_t notOnThePage = 0;
  for (const NodeSetup& node : next.nodes) {
    const std::string id = effectiveNodeId(node.node);
    const bool running = std::any_of(runs_.begin(), runs_.end(), [&](const auto& run) {
      return effectiveNodeId(run->setup().node) == id;
    });
    if (running) continue;
    auto run = std::make_unique<NodeRun>(node, timing_, out_, err_, next.nameEachNode, endedFd_,
                                         turns_.get());
    const auto page = pageIndex_.find(id);
    const std::optional<size_t> pageIndex =
        page == pageIndex_.end() ? std::nullopt : std::optional<size_t>(page->second);
    if (web_ && !pageIndex) ++notOnThePage;
    // Checked before, so only a log taken away since: said by the run, tried at the next reload.
    if (run->open(session, web_, pageIndex)) {
      ++leftOut;
      continue;
    }
    run->start();
    runs_.push_back(std::move(run));
    ++added;
  }
  std::string line = counted(added - std::min(added, restarted), "added") + ", " +
                     counted(removed, "removed") + ", " + counted(restarted, "restarted") + ", " +
                     counted(unchanged, "unchanged");
  if (leftOut > 0) line += ", " + counted(leftOut, "left out");
  if (notOnThePage > 0) line += ", " + counted(notOnThePage, "not on the page until a restart");
  return line;
}

// The page's settings as the config gives them (its token is read by the server).
bool samePage(const std::optional<WebSettings>& a, const std::optional<WebSettings>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->host == b->host && a->port == b->port && a->tokenFile == b->tokenFile &&
         a->history == b->history && a->readOnly == b->readOnly && a->names == b->names;
}

// Reads the config again and applies it, or says why not and keeps the one running.
void reload(const Reloading& reloading, const Configuration& running, Runs& runs,
            BrokerSession* session, const SayLine& say) {
  if (!reloading.load) {
    say("SIGHUP: nothing to reload (no --config); going on");
    return;
  }
  auto loaded = reloading.load();
  std::optional<std::string> refusal;
  if (const std::string* error = std::get_if<std::string>(&loaded)) refusal = *error;
  Configuration next;
  if (!refusal) {
    next = std::get<Configuration>(std::move(loaded));
    refusal = checkStart(next);
  }
  if (!refusal && next.broker != running.broker) {
    refusal = "the mqtt and home_assistant sections change only with a restart";
  }
  if (!refusal && !samePage(next.web, running.web)) {
    refusal = "the page's settings change only with a restart";
  }
  if (refusal) {
    say("reload refused, the running config goes on: " + *refusal);
    return;
  }
  say("reloaded: " + runs.apply(next, session));
}

}  // namespace

int runConfiguration(const Configuration& configuration, const Timing& timing, int stopFd,
                     LineWriter& out, LineWriter& err, const Reloading& reloading) {
  const SayLine say = [&err](const std::string& line) { err.line("orvane-monitor: " + line); };
  if (configuration.broker && !configuration.nodes.empty() &&
      configuration.nodes.front().run.removeFromBroker) {
    return retire(configuration, say);
  }
  int ended[2];
  if (::pipe2(ended, O_CLOEXEC | O_NONBLOCK) != 0) {
    say("cannot set up the nodes' runs: out of file descriptors");
    return kExitFailure;
  }
  std::unique_ptr<BrokerSession> session =
      configuration.broker ? BrokerSession::create(*configuration.broker, say) : nullptr;
  // The page serves every node, and listens before any is polled.
  std::unique_ptr<WebFront> web;
  if (configuration.web) {
    auto started = WebFront::start(*configuration.web, configuration.nodes);
    if (const std::string* error = std::get_if<std::string>(&started)) {
      say("cannot serve the page: " + *error);
      ::close(ended[0]);
      ::close(ended[1]);
      return kExitUsage;
    }
    web = std::move(std::get<std::unique_ptr<WebFront>>(started));
    say("page and metrics on " + web->url());
  }
  int status = kExitOk;
  {
    Runs runs(timing, out, err, ended[1], say, web.get());
    if (const std::optional<int> refused = runs.open(configuration, session.get())) {
      status = *refused;
    } else if (std::optional<std::string> error = session ? session->start() : std::nullopt) {
      // Before the nodes: a bridge that cannot work is a usage error, whatever the nodes do.
      say("cannot bridge to MQTT: " + *error);
      runs.abandonAll(kExitUsage);
      status = kExitUsage;
    } else {
      runs.startAll();
      for (;;) {
        pollfd watched[3] = {{stopFd, POLLIN, 0}, {ended[0], POLLIN, 0}, {reloading.fd, POLLIN, 0}};
        if (::poll(watched, 3, -1) < 0 && errno != EINTR) break;
        if (watched[0].revents) break;
        if (watched[1].revents) {
          drain(ended[0]);
          if (runs.allEnded()) break;
        }
        if (watched[2].revents) {
          drain(reloading.fd);
          reload(reloading, configuration, runs, session.get(), say);
        }
      }
      status = runs.allEnded() ? runs.joinAll() : runs.stopAll();
    }
  }
  if (session) session->close();
  ::close(ended[0]);
  ::close(ended[1]);
  return status;
}

int runConfiguration(const Configuration& configuration, const Timing& timing, int stopFd,
                     std::FILE* out, std::FILE* err, const Reloading& reloading) {
  // One writer for each stream: the nodes' lines queue up together, whole.
  LineWriter errWriter(err, "standard error");
  LineWriter outWriter(out, "standard output", &errWriter);
  return runConfiguration(configuration, timing, stopFd, outWriter, errWriter, reloading);
}

}  // namespace orvane::monitor
