#include "start_checks.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <cerrno>

#include "csv_log.h"
#include "mqtt_settings.h"
#include "web/web_settings.h"

namespace orvane::monitor {
namespace {

// Standard streams, the signal pipes, the broker's socket and libmosquitto's own, and what
// a library opens for a moment (a resolver's socket, a file it reads).
constexpr size_t kProcessDescriptors = 32;

// The soft limit is often 1024 for a hard limit far above it: a large config takes what the
// process is allowed, no more.
rlim_t raisedDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return RLIM_INFINITY;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

std::optional<std::string> checkBroker(const BrokerSettings& broker) {
  BrokerSettings settled = broker;
  if (auto error = resolveMqttPassword(settled)) {
    return "cannot bridge to MQTT: " + *error;
  }
  if (broker.broker.tls && broker.caFile) {
    if (auto error = checkCaFile(*broker.caFile)) return "cannot bridge to MQTT: " + *error;
  }
  return std::nullopt;
}

// The unit's StateDirectory= is made by systemd as the service starts, for its own user: a
// config checked before the first start logs there all the same.
bool madeAtTheStart(const std::string& csvPath) {
  const std::string directory(kServiceStateDirectory);
  struct stat status {};
  return csvPath.starts_with(directory + "/") &&
         csvPath.find('/', directory.size() + 1) == std::string::npos &&
         ::stat(directory.c_str(), &status) != 0 && errno == ENOENT;
}

}  // namespace

size_t descriptorsNeeded(const Configuration& configuration) {
  size_t needed = kProcessDescriptors;
  for (const NodeSetup& node : configuration.nodes) {
    // The link, and a moment's resolver socket while it connects.
    needed += 2;
    if (node.run.csvPath && node.run.csvPath != kStandardOutput) ++needed;
    if (configuration.broker) ++needed;  // the bridge's command timer
  }
  return needed;
}

std::optional<std::string> checkStart(const Configuration& configuration) {
  if (configuration.broker) {
    if (auto error = checkBroker(*configuration.broker)) return error;
  }
  if (configuration.web && configuration.web->tokenFile) {
    WebSettings page = *configuration.web;
    if (auto error = readWebToken(page)) return "cannot serve the page: " + *error;
  }
  for (const NodeSetup& node : configuration.nodes) {
    if (!node.run.csvPath || node.run.csvPath == kStandardOutput) continue;
    if (node.run.removeFromBroker) continue;  // takes nothing but the broker
    if (madeAtTheStart(*node.run.csvPath)) continue;
    if (auto error = CsvLog::check(*node.run.csvPath)) {
      const std::string label = configuration.nameEachNode ? effectiveNodeId(node.node) + ": " : "";
      return label + "cannot use the log " + *error;
    }
  }
  const size_t needed = descriptorsNeeded(configuration);
  const rlim_t limit = raisedDescriptorLimit();
  if (limit != RLIM_INFINITY && needed > limit) {
    return std::to_string(configuration.nodes.size()) + " nodes need up to " +
           std::to_string(needed) + " open files, and this process may open " +
           std::to_string(limit) + " (raise LimitNOFILE= or ulimit -n)";
  }
  return std::nullopt;
}

}  // namespace orvane::monitor
