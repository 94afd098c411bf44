#include "request_gate.h"

#include <fcntl.h>
#include <http_parser.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "http_guard.h"

namespace orvane::monitor {

using Clock = std::chrono::steady_clock;

namespace {

// How often the waiting connections are looked over for one whose time is up.
constexpr std::chrono::milliseconds kSweep{100};
// After a refusal what the client still sends is read and dropped for a while, so that its
// answer is not lost to a reset (a socket closed with unread bytes resets the connection).
constexpr std::chrono::milliseconds kLinger{1000};
constexpr size_t kLingerBytes = 256 * 1024;
constexpr size_t kReadChunk = 4096;

const char* statusText(int status) {
  return http_status_str(static_cast<http_status>(status));
}

const char* whyRefused(int status) {
  switch (status) {
    case 408:
      return "the request did not arrive in time";
    case 413:
      return "the body is too large";
    case 414:
      return "the request line is too long";
    case 431:
      return "too many or too large header fields";
    case 503:
      return "too many connections; try again later";
    default:
      return "not a well-formed HTTP request";
  }
}

// The whole answer to a request refused before the server saw it, with the headers every
// answer carries.
std::string refusal(int status) {
  const std::string body = std::string("{\"error\":\"") + whyRefused(status) + "\"}\n";
  std::string text = "HTTP/1.1 " + std::to_string(status) + " " + statusText(status) + "\r\n";
  for (const auto& [name, value] : kSafeHeaders) text += std::string(name) + ": " + value + "\r\n";
  if (status == 503) text += "Retry-After: 1\r\n";
  text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
  return text;
}

void sendAll(int fd, const std::string& text) {
  // Small enough for any socket's buffer; a client that does not read it loses it.
  (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

struct RequestGate::Waiting {
  ArrivedRequest connection;
  Clock::time_point deadline;
  const GateLimits* limits = nullptr;
  http_parser parser{};
  size_t headers = 0;
  bool inField = false;
  bool headComplete = false;
  size_t body = 0;
  bool complete = false;
  int refused = 0;  // the status a bound gave, while parsing
  bool lingering = false;
  size_t drained = 0;
};

namespace {

RequestGate::Waiting& of(http_parser* parser) {
  return *static_cast<RequestGate::Waiting*>(parser->data);
}

int onHeaderField(http_parser* parser, const char*, size_t) {
  auto& waiting = of(parser);
  if (!waiting.inField && ++waiting.headers > waiting.limits->headers) {
    waiting.refused = 431;
    return 1;
  }
  waiting.inField = true;
  return 0;
}

int onHeaderValue(http_parser* parser, const char*, size_t) {
  of(parser).inField = false;
  return 0;
}

int onHeadersComplete(http_parser* parser) {
  auto& waiting = of(parser);
  waiting.headComplete = true;
  // Without a length the parser takes none (ULLONG_MAX); a body past the bound is refused
  // before it is sent.
  if (parser->content_length != ULLONG_MAX && parser->content_length > waiting.limits->body) {
    waiting.refused = 413;
    return -1;
  }
  return 0;
}

int onBody(http_parser* parser, const char*, size_t length) {
  auto& waiting = of(parser);
  waiting.body += length;
  if (waiting.body > waiting.limits->body) {
    waiting.refused = 413;
    return 1;
  }
  return 0;
}

int onMessageComplete(http_parser* parser) {
  of(parser).complete = true;
  // Stops the parser right after this request: what follows is the next one's.
  http_parser_pause(parser, 1);
  return 0;
}

const http_parser_settings kFraming = [] {
  http_parser_settings settings{};
  settings.on_header_field = onHeaderField;
  settings.on_header_value = onHeaderValue;
  settings.on_headers_complete = onHeadersComplete;
  settings.on_body = onBody;
  settings.on_message_complete = onMessageComplete;
  return settings;
}();

}  // namespace

RequestGate::RequestGate(int listener, GateLimits limits,
                         std::function<void(ArrivedRequest)> arrived)
    : listener_(listener), limits_(limits), arrived_(std::move(arrived)) {}

RequestGate::~RequestGate() {
  stop();
  if (epoll_ >= 0) ::close(epoll_);
  if (wake_ >= 0) ::close(wake_);
}

std::optional<std::string> RequestGate::start() {
  epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (epoll_ < 0 || wake_ < 0)
    return std::string("cannot wait for connections: ") + std::strerror(errno);
  const int flags = ::fcntl(listener_, F_GETFL);
  if (flags < 0 || ::fcntl(listener_, F_SETFL, flags | O_NONBLOCK) != 0) {
    return std::string("cannot set up the listener: ") + std::strerror(errno);
  }
  for (int fd : {listener_, wake_}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
      return std::string("cannot wait for connections: ") + std::strerror(errno);
    }
  }
  thread_ = std::thread([this] { run(); });
  return std::nullopt;
}

void RequestGate::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
  thread_.join();
}

void RequestGate::readmit(ArrivedRequest connection) {
  {
    std::lock_guard lock(mutex_);
    if (!stopping_) {
      readmitted_.push_back(std::move(connection));
      connection.fd = -1;
    }
  }
  if (connection.fd >= 0) {
    ::close(connection.fd);
    return;
  }
  const uint64_t one = 1;
  (void)!::write(wake_, &one, sizeof one);
}

void RequestGate::run() {
  auto swept = Clock::now();
  epoll_event events[64];
  for (;;) {
    const int count = ::epoll_wait(epoll_, events, 64, static_cast<int>(kSweep.count()));
    for (int i = 0; i < count; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener_) {
        accept();
      } else if (fd == wake_) {
        uint64_t value = 0;
        (void)!::read(wake_, &value, sizeof value);
        std::vector<ArrivedRequest> back;
        {
          std::lock_guard lock(mutex_);
          if (stopping_) break;
          back.swap(readmitted_);
        }
        for (ArrivedRequest& connection : back) admit(std::move(connection));
      } else if (auto found = waiting_.find(fd); found != waiting_.end()) {
        readable(*found->second);
      }
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    if (Clock::now() - swept >= kSweep) {
      sweep();
      swept = Clock::now();
    }
  }
  for (auto& [fd, waiting] : waiting_) ::close(fd);
  waiting_.clear();
  std::lock_guard lock(mutex_);
  for (ArrivedRequest& connection : readmitted_) ::close(connection.fd);
  readmitted_.clear();
  ::close(listener_);
}

void RequestGate::accept() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors: the waiting ones time out and make room; until then the kernel's
      // backlog holds the rest.
      if (errno == EMFILE || errno == ENFILE)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return;
    }
    if (waiting_.size() >= limits_.connections) {
      sendAll(fd, refusal(503));
      ::close(fd);
      continue;
    }
    ArrivedRequest connection;
    connection.fd = fd;
    admit(std::move(connection));
  }
}

void RequestGate::admit(ArrivedRequest connection) {
  auto waiting = std::make_unique<Waiting>();
  waiting->deadline = Clock::now() + limits_.time;
  waiting->limits = &limits_;
  http_parser_init(&waiting->parser, HTTP_REQUEST);
  waiting->parser.data = waiting.get();
  const std::string following = std::move(connection.following);
  connection.following.clear();
  connection.request.clear();
  waiting->connection = std::move(connection);
  const int fd = waiting->connection.fd;
  epoll_event event{};
  event.events = EPOLLIN | EPOLLRDHUP;
  event.data.fd = fd;
  if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) {
    ::close(fd);
    return;
  }
  Waiting& kept = *waiting;
  waiting_.emplace(fd, std::move(waiting));
  if (!following.empty()) take(kept, following);
}

void RequestGate::readable(Waiting& waiting) {
  const int fd = waiting.connection.fd;
  char buffer[kReadChunk];
  if (waiting.lingering) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    waiting.drained += got > 0 ? static_cast<size_t>(got) : 0;
    if (got <= 0 || waiting.drained > kLingerBytes) close(fd);
    return;
  }
  // Never more than the bounds leave room for, so that a bound is met the moment it is
  // passed: a head past its size is refused before more of it is read.
  const size_t room =
      waiting.headComplete ? limits_.head + limits_.body + limits_.head : limits_.head + 1;
  const size_t have = waiting.connection.request.size();
  const size_t want = std::min(sizeof buffer, room > have ? room - have : 1);
  const ssize_t got = ::recv(fd, buffer, want, 0);
  if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (got <= 0) {
    // Gone before its request was whole: nobody to answer.
    close(fd);
    return;
  }
  take(waiting, std::string_view(buffer, static_cast<size_t>(got)));
}

bool RequestGate::take(Waiting& waiting, std::string_view bytes) {
  std::string& request = waiting.connection.request;
  const size_t before = request.size();
  request.append(bytes);
  const size_t parsed = http_parser_execute(&waiting.parser, &kFraming, bytes.data(), bytes.size());
  if (waiting.complete) {
    ArrivedRequest arrived = std::move(waiting.connection);
    arrived.following = arrived.request.substr(before + parsed);
    arrived.request.resize(before + parsed);
    ::epoll_ctl(epoll_, EPOLL_CTL_DEL, arrived.fd, nullptr);
    waiting_.erase(arrived.fd);
    arrived_(std::move(arrived));
    return true;
  }
  if (waiting.refused != 0) {
    refuse(waiting, waiting.refused);
  } else if (HTTP_PARSER_ERRNO(&waiting.parser) != HPE_OK) {
    refuse(waiting, 400);
  } else if (!waiting.headComplete && request.size() > limits_.head) {
    refuse(waiting, waiting.headers == 0 ? 414 : 431);
  } else if (request.size() > limits_.head + limits_.body + limits_.head) {
    refuse(waiting, 413);
  } else {
    return false;
  }
  return true;
}

void RequestGate::refuse(Waiting& waiting, int status) {
  sendAll(waiting.connection.fd, refusal(status));
  ::shutdown(waiting.connection.fd, SHUT_WR);
  waiting.lingering = true;
  waiting.deadline = Clock::now() + kLinger;
}

void RequestGate::close(int fd) {
  ::epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  ::close(fd);
  waiting_.erase(fd);
}

void RequestGate::sweep() {
  const auto now = Clock::now();
  std::vector<int> late;
  for (const auto& [fd, waiting] : waiting_) {
    if (waiting->deadline <= now) late.push_back(fd);
  }
  for (int fd : late) {
    Waiting& waiting = *waiting_.at(fd);
    if (waiting.lingering || waiting.connection.request.empty()) {
      // Nothing asked yet (an idle or kept-alive connection): closing it answers nothing.
      close(fd);
    } else {
      refuse(waiting, 408);
    }
  }
}

}  // namespace orvane::monitor
