#include "run_nodes.h"

#include <algorithm>
#include <thread>

namespace orvane::monitor {

int runNodes(const std::vector<Options>& nodes, const Timing& timing, int stopFd, std::FILE* out,
             std::FILE* err, const AttachSinks& attach) {
  // One writer for each stream: the nodes' lines queue up together, whole.
  LineWriter errWriter(err, "standard error");
  LineWriter outWriter(out, "standard output", &errWriter);
  std::vector<int> statuses(nodes.size(), kExitOk);
  std::vector<std::thread> runs;
  runs.reserve(nodes.size());
  for (size_t i = 0; i < nodes.size(); ++i) {
    runs.emplace_back([&, i] {
      statuses[i] =
          runMonitor(nodes[i], timing, stopFd, outWriter, errWriter, effectiveNodeId(nodes[i]),
                     attach ? attach(i) : std::vector<AttachedSink>{});
    });
  }
  for (std::thread& run : runs) run.join();
  // A usage error outweighs a run that could not do its work.
  return *std::max_element(statuses.begin(), statuses.end());
}

}  // namespace orvane::monitor
