#include "web_front.h"

#include "csv_history.h"
#include "node_identity.h"
#include "web_sink.h"

namespace orvane::monitor {

std::variant<std::unique_ptr<WebFront>, std::string> WebFront::start(
    const WebSettings& settings, const std::vector<NodeSetup>& nodes) {
  std::unique_ptr<WebFront> front(new WebFront(settings.history));
  for (const NodeSetup& setup : nodes) {
    const std::string id = effectiveNodeId(setup.node);
    ShownNode description{id, setup.node.deviceName.value_or(id), setup.node.link,
                          setup.run.intervalSeconds};
    std::vector<HistoryPoint> earlier;
    if (setup.run.csvPath && setup.run.csvPath != kStandardOutput) {
      earlier = readCsvHistory(*setup.run.csvPath, settings.history);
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

WebFront::Sink WebFront::sinkFor(size_t index) {
  auto sink = std::make_shared<WebSink>(store_, index);
  CommandSource* commands = sink.get();
  return {std::move(sink), commands};
}

}  // namespace orvane::monitor
