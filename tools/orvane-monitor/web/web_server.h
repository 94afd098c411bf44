// The page, its JSON API, its live events and the Prometheus metrics, on one HTTP listener
// for every node of the process: the gate reads each request whole, then a worker of a fixed
// pool answers it (cpp-httplib).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "node_store.h"
#include "web_settings.h"

namespace orvane::monitor {

// Event streams each hold a worker for as long as they are open: at most this many, so that
// the rest of the pool always serves the metrics and the API.
inline constexpr size_t kMaxEventStreams = 16;
inline constexpr size_t kHttpWorkers = 40;

class WebServer {
 public:
  // Listening, or the error line. `store` outlives the server.
  static std::variant<std::unique_ptr<WebServer>, std::string> start(WebSettings settings,
                                                                     NodeStore& store);
  virtual ~WebServer() = default;
  // Where it listens, "http://127.0.0.1:8080/".
  virtual std::string url() const = 0;
  // Ends the streams and the listener and waits for the workers.
  virtual void stop() = 0;
};

}  // namespace orvane::monitor
