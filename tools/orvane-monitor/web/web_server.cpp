#include "web_server.h"

#include <httplib.h>
#include <sys/resource.h>

#include <atomic>
#include <charconv>
#include <nlohmann/json.hpp>
#include <thread>

#include "arrived_stream.h"
#include "http_guard.h"
#include "json_api.h"
#include "metrics.h"
#include "newest_first_pool.h"
#include "orvane_version.h"
#include "request_gate.h"
#include "web_assets.h"

namespace orvane::monitor {
namespace {

using httplib::Request;
using httplib::Response;
using HandlerResponse = httplib::Server::HandlerResponse;

constexpr const char* kSwitchTokenHeader = "X-Orvane-Token";
constexpr const char* kTokenPlaceholder = "@SWITCH_TOKEN@";
// A comment this often keeps proxies from closing a stream and tells a dead client from a
// live one.
constexpr std::chrono::seconds kKeepAliveComment{15};
constexpr size_t kMaxBody = 1024;

std::string headerValue(const Request& request, const char* name) {
  return request.get_header_value(name);
}

std::optional<std::string> optionalHeader(const Request& request, const char* name) {
  if (!request.has_header(name)) return std::nullopt;
  return request.get_header_value(name);
}

void refuse(Response& response, int status, const std::string& why) {
  response.status = status;
  response.set_content(nlohmann::json{{"error", why}}.dump() + "\n", "application/json");
}

WallClock::time_point now() {
  return WallClock::now();
}

// The library binds the listener; the gate accepts from it and reads each request whole, and
// the library then answers the request from the bytes read.
class Listener : public httplib::Server {
 public:
  int socket() const { return svr_sock_; }
  // The library listens with a backlog of 5, which a burst of connections overflows: the kernel
  // then resets them before the server could answer or refuse them.
  void widenBacklog(int backlog) { ::listen(svr_sock_, backlog); }
  // Answers one request; false when none could be read or the answer not written.
  bool answer(httplib::Stream& stream, bool last, bool& closed) {
    return process_request(stream, last, closed, nullptr);
  }
};
constexpr int kListenBacklog = 1024;
// Bounds a request meets while it arrives, or is refused at the door: more headers than any
// browser or Prometheus sends, and a few seconds for the whole request, body included.
constexpr GateLimits kRequestLimits{
    .head = 8 * 1024,
    .headers = 64,
    .body = kMaxBody,
    .time = std::chrono::milliseconds(3000),
    .connections = 2048,
};
// Each write of an answer; a stream's keep-alive comment finds a client that reads no more.
constexpr std::chrono::milliseconds kWriteTimeout{3000};
// Requests on one connection before it is closed.
constexpr unsigned kKeepAliveRequests = 100;

class Server final : public WebServer {
 public:
  Server(WebSettings settings, NodeStore& store, LoadedAssets assets)
      : settings_(std::move(settings)), store_(store), assets_(std::move(assets.assets)) {}
  ~Server() override { stop(); }

  std::optional<std::string> begin();
  std::string url() const override {
    const bool v6 = settings_.host.find(':') != std::string::npos;
    return "http://" + (v6 ? "[" + settings_.host + "]" : settings_.host) + ":" +
           std::to_string(port_) + "/";
  }
  void stop() override {
    if (!gate_) return;
    // Ends the streams first: their workers then finish, and hand their connections back to
    // a gate that closes them.
    store_.stop();
    gate_->stop();
    pool_->shutdown();
    gate_.reset();
  }

 private:
  HandlerResponse guard(const Request& request, Response& response);
  void events(const Request& request, Response& response);
  void switchOutput(const Request& request, Response& response);
  void history(const Request& request, Response& response);
  void answer(ArrivedRequest arrived);

  WebSettings settings_;
  NodeStore& store_;
  std::map<std::string, Asset, std::less<>> assets_;
  std::string switchToken_;
  std::set<std::string> hosts_;
  unsigned port_ = 0;
  Listener http_;
  std::unique_ptr<NewestFirstPool> pool_;
  std::unique_ptr<RequestGate> gate_;
  std::atomic<size_t> streams_{0};
};

HandlerResponse Server::guard(const Request& request, Response& response) {
  for (const auto& [name, value] : kSafeHeaders) response.set_header(name, value);
  const std::string host = headerValue(request, "Host");
  if (!hostAllowed(hosts_, host, port_)) {
    // A name that is not the monitor's: a page of another site that has its name pointed here.
    refuse(response, 421, "this server does not answer to that host name");
    return HandlerResponse::Handled;
  }
  if (!authorized(optionalHeader(request, "Authorization"), settings_.token)) {
    response.set_header("WWW-Authenticate", "Basic realm=\"orvane-monitor\", charset=\"UTF-8\"");
    refuse(response, 401, "the token is needed (as the password, any user name)");
    return HandlerResponse::Handled;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    if (!originAllowed(optionalHeader(request, "Origin"), host)) {
      refuse(response, 403, "a request from another site");
      return HandlerResponse::Handled;
    }
    if (!sameSecret(headerValue(request, kSwitchTokenHeader), switchToken_)) {
      refuse(response, 403, "the page's token is missing or wrong");
      return HandlerResponse::Handled;
    }
  }
  return HandlerResponse::Unhandled;
}

void Server::events(const Request&, Response& response) {
  // Claimed here, given back by the releaser once the stream ends however it ends.
  if (streams_.fetch_add(1) >= kMaxEventStreams) {
    streams_.fetch_sub(1);
    response.set_header("Retry-After", "10");
    refuse(response, 503, "too many live pages open; try again later");
    return;
  }
  auto seen = std::make_shared<std::optional<uint64_t>>();
  response.set_chunked_content_provider(
      "text/event-stream",
      [this, seen](size_t, httplib::DataSink& sink) {
        std::string event;
        if (!*seen) {
          event = "retry: 3000\n\n";
          *seen = store_.version();
        } else {
          const uint64_t version =
              store_.waitForChange(**seen, std::chrono::milliseconds(kKeepAliveComment));
          if (store_.stopped()) {
            sink.done();
            return true;
          }
          if (version == **seen) {
            return sink.write(": still here\n\n", 14);
          }
          *seen = version;
        }
        event += "event: state\ndata: " + stateJson(store_.snapshot(), settings_.readOnly) + "\n\n";
        return sink.write(event.data(), event.size());
      },
      [this](bool) { streams_.fetch_sub(1); });
}

void Server::switchOutput(const Request& request, Response& response) {
  if (settings_.readOnly) {
    refuse(response, 403, "the page is read-only");
    return;
  }
  if (request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    refuse(response, 415, "the body is JSON: {\"node\":ID,\"output\":1,\"on\":true}");
    return;
  }
  const nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
  if (!body.is_object() || !body.contains("node") || !body["node"].is_string() ||
      !body.contains("output") || !body["output"].is_number_unsigned() || !body.contains("on") ||
      !body["on"].is_boolean() || body.size() != 3) {
    refuse(response, 400, "the body is {\"node\":ID,\"output\":1,\"on\":true}");
    return;
  }
  const unsigned output = body["output"].get<unsigned>();
  if (!store_.requestSwitch(body["node"].get<std::string>(), output, body["on"].get<bool>())) {
    refuse(response, 404, "no such node or output");
    return;
  }
  // Sent with the node's next request; the state shows it once the node confirms it.
  response.status = 202;
  response.set_content("{\"queued\":true}\n", "application/json");
}

void Server::history(const Request& request, Response& response) {
  EpochMs since = 0;
  const std::string sinceText = request.get_param_value("since");
  if (!sinceText.empty()) {
    const auto [end, ec] =
        std::from_chars(sinceText.data(), sinceText.data() + sinceText.size(), since);
    if (ec != std::errc() || end != sinceText.data() + sinceText.size()) {
      refuse(response, 400, "since is milliseconds since the epoch");
      return;
    }
  }
  const std::string node = request.get_param_value("node");
  const auto points = store_.history(node, since);
  if (!points) {
    refuse(response, 404, "no such node");
    return;
  }
  response.set_content(historyJson(node, *points), "application/json");
}

std::optional<std::string> Server::begin() {
  if (auto error = readWebToken(settings_)) return error;
  switchToken_ = randomToken();
  if (switchToken_.empty()) return std::string("cannot make the page's token");
  if (auto page = assets_.find("/"); page != assets_.end()) {
    const size_t at = page->second.body.find(kTokenPlaceholder);
    if (at != std::string::npos) {
      page->second.body.replace(at, std::string_view(kTokenPlaceholder).size(), switchToken_);
    }
  }

  // Room for many connections at once: beyond the soft limit a burst would be refused by the
  // kernel instead of answered.
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // What the answers tell a client about keeping its connection: less than the gate gives it.
  http_.set_keep_alive_timeout(2);
  http_.set_keep_alive_max_count(kKeepAliveRequests);
  http_.set_payload_max_length(kMaxBody);
  http_.set_pre_routing_handler(
      [this](const Request& request, Response& response) { return guard(request, response); });

  for (const auto& [path, asset] : assets_) {
    http_.Get(path, [this, path = path](const Request&, Response& response) {
      const Asset& asset = assets_.find(path)->second;
      response.set_content(asset.body, asset.contentType.c_str());
    });
  }
  http_.Get("/api/state", [this](const Request&, Response& response) {
    response.set_content(stateJson(store_.snapshot(), settings_.readOnly), "application/json");
  });
  http_.Get("/api/history", [this](const Request& q, Response& r) { history(q, r); });
  http_.Get("/api/events", [this](const Request& q, Response& r) { events(q, r); });
  http_.Post("/api/switch", [this](const Request& q, Response& r) { switchOutput(q, r); });
  // Nothing changes state on GET: a link or an image tag must never switch an output.
  http_.Get("/api/switch", [](const Request&, Response& response) {
    response.set_header("Allow", "POST");
    refuse(response, 405, "switching is POST only");
  });
  http_.Get("/metrics", [this](const Request&, Response& response) {
    response.set_content(metricsText(store_.snapshot(), epochMs(now()), ORVANE_VERSION),
                         kMetricsContentType);
  });
  http_.set_error_handler([](const Request&, Response& response) {
    if (response.body.empty()) {
      refuse(response, response.status, response.status == 404 ? "no such page" : "refused");
    }
  });
  http_.set_exception_handler([](const Request&, Response& response, std::exception_ptr) {
    refuse(response, 500, "internal error");
  });

  if (settings_.port == 0) {
    const int port = http_.bind_to_any_port(settings_.host);
    if (port <= 0) return "cannot listen on " + settings_.host + " (any port)";
    port_ = static_cast<unsigned>(port);
  } else {
    if (!http_.bind_to_port(settings_.host, static_cast<int>(settings_.port))) {
      return "cannot listen on " + settings_.host + ":" + std::to_string(settings_.port) +
             " (in use, or not this machine's address?)";
    }
    port_ = settings_.port;
  }
  http_.widenBacklog(kListenBacklog);
  WebSettings answered = settings_;
  answered.port = port_;
  hosts_ = answeredHosts(answered);
  pool_ = std::make_unique<NewestFirstPool>(kHttpWorkers);
  gate_ = std::make_unique<RequestGate>(http_.socket(), kRequestLimits, [this](ArrivedRequest a) {
    pool_->enqueue([this, a = std::move(a)]() mutable { answer(std::move(a)); });
  });
  if (auto error = gate_->start()) {
    gate_.reset();
    return error;
  }
  return std::nullopt;
}

void Server::answer(ArrivedRequest arrived) {
  ArrivedStream stream(arrived.fd, std::move(arrived.request), kWriteTimeout);
  bool closed = false;
  const bool last = arrived.served + 1 >= kKeepAliveRequests;
  if (http_.answer(stream, last, closed) && !closed && !last) {
    ++arrived.served;
    gate_->readmit(std::move(arrived));
    return;
  }
  ::shutdown(arrived.fd, SHUT_RDWR);
  ::close(arrived.fd);
}

}  // namespace

std::variant<std::unique_ptr<WebServer>, std::string> WebServer::start(WebSettings settings,
                                                                       NodeStore& store) {
  LoadedAssets assets = loadWebAssets();
  if (!assets.error.empty()) return assets.error;
  auto server = std::make_unique<Server>(std::move(settings), store, std::move(assets));
  if (auto error = server->begin()) return *error;
  return std::unique_ptr<WebServer>(std::move(server));
}

}  // namespace orvane::monitor
