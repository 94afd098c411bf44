#include "run_nodes.h"

#include <algorithm>
#include <memory>
#include <thread>

#include "link_turns.h"

namespace orvane::monitor {

int runNodes(const std::vector<Options>& nodes, const Timing& timing, int stopFd, std::FILE* out,
             std::FILE* err) {
  // One writer for each stream: the nodes' lines queue up together, whole.
  LineWriter errWriter(err, "standard error");
  LineWriter outWriter(out, "standard output", &errWriter);
  std::vector<int> statuses(nodes.size(), kExitOk);
  const auto bluetooth = [](const Options& node) {
    return std::holds_alternative<RfcommAddress>(node.address);
  };
  const auto bluetoothNodes =
      static_cast<size_t>(std::count_if(nodes.begin(), nodes.end(), bluetooth));
  std::unique_ptr<LinkTurns> turns;
  if (!nodes.empty() && bluetoothNodes > nodes.front().bluetoothLinks) {
    turns = std::make_unique<LinkTurns>(nodes.front().bluetoothLinks);
    errWriter.line("orvane-monitor: " + std::to_string(bluetoothNodes) + " bt:// nodes for " +
                   std::to_string(nodes.front().bluetoothLinks) +
                   " Bluetooth links: they take turns, each connecting for a reading");
  }
  std::vector<std::thread> runs;
  runs.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    runs.emplace_back([&, i] {
      statuses[i] =
          runMonitor(nodes[i], timing, stopFd, outWriter, errWriter, effectiveNodeId(nodes[i]),
                     bluetooth(nodes[i]) ? turns.get() : nullptr);
    });
  }
  for (std::thread& run : runs) run.join();
  // A usage error outweighs a run that could not do its work.
  return *std::max_element(statuses.begin(), statuses.end());
}

}  // namespace orvane::monitor
