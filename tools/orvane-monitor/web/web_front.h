// The page of one process: the store of every node it polls, the server, and the sink each
// node's run is handed.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "configuration.h"
#include "node_store.h"
#include "reading_sink.h"
#include "web_server.h"

namespace orvane::monitor {

class WebFront {
 public:
  // Serving `nodes` as `settings` say (their CSV logs read for the history first), or the
  // error line.
  static std::variant<std::unique_ptr<WebFront>, std::string> start(
      const WebSettings& settings, const std::vector<NodeSetup>& nodes);
  ~WebFront();

  std::string url() const { return server_->url(); }
  // What the run of node `index` of the list given to start() tells, and the switches the
  // page asks of it.
  struct Sink {
    std::shared_ptr<ReadingSink> sink;
    CommandSource* commands = nullptr;
  };
  Sink sinkFor(size_t index);

 private:
  explicit WebFront(size_t history) : store_(history) {}
  NodeStore store_;
  std::unique_ptr<WebServer> server_;
};

}  // namespace orvane::monitor
