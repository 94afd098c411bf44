#include "web_front.h"

#include "csv_history.h"
#include "node_identity.h"
#include "web_sink.h"

namespace orvane::monitor {

std::variant<std::unique_ptr<WebFront>, std::string> WebFront::start(
    const WebSettings& settings, const std::vector<Options>& nodes) {
  std::unique_ptr<WebFront> front(new WebFront(settings.history));
  for (const Options& node : nodes) {
    const std::string id = effectiveNodeId(node);
    NodeDescription description{id, node.deviceName.value_or(id), node.node, node.intervalSeconds};
    std::vector<HistoryPoint> earlier;
    if (node.csvPath && node.csvPath != kStandardOutput) {
      earlier = readCsvHistory(*node.csvPath, settings.history);
    }
    if (!front->store_.add(std::move(description), std::move(earlier))) {
      return std::string("cannot set up the page's switches");
    }
  }
  auto started = WebServer::start(settings, front->store_);
  if (std::string* error = std::get_if<std::string>(&started)) return *error;
  front->server_ = std::move(std::get<std::unique_ptr<WebServer>>(started));
  return front;
}

WebFront::~WebFront() {
  if (server_) server_->stop();
}

std::vector<AttachedSink> WebFront::sinksFor(size_t index) {
  auto sink = std::make_unique<WebSink>(store_, index);
  CommandSource* commands = sink.get();
  std::vector<AttachedSink> sinks;
  sinks.push_back(AttachedSink{std::move(sink), commands});
  return sinks;
}

}  // namespace orvane::monitor
