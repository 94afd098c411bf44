// Built without cpp-httplib or http-parser: --http is refused in one line, everything else works.
#include "web_front.h"

namespace orvane::monitor {

std::variant<std::unique_ptr<WebFront>, std::string> WebFront::start(
    const WebSettings&, const std::vector<NodeSetup>&) {
  return std::string(
      "this orvane-monitor was built without the page (install libcpp-httplib-dev, "
      "libhttp-parser-dev and libssl-dev, then build it again)");
}

WebFront::~WebFront() = default;

WebFront::Sink WebFront::sinkFor(size_t) {
  return {};
}

}  // namespace orvane::monitor
