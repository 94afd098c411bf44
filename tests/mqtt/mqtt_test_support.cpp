#include "mqtt_test_support.h"

#include <mosquitto.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "tcp_client.h"

namespace orvane::monitor::testing_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool acceptsConnections(uint16_t port) {
  return test_support::TcpClient(port).connected();
}

}  // namespace

Broker::Broker(std::vector<std::string> configLines) {
  char pattern[] = "/tmp/orvane-mqtt-test-XXXXXX";
  if (!::mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
  directory_ = pattern;
  configPath_ = directory_ + "/mosquitto.conf";
  // A port that was free a moment ago may be taken meanwhile: a few tries.
  for (int attempt = 0; attempt < 5 && !process_; ++attempt) {
    port_ = freeLoopbackPort();
    std::ofstream config(configPath_);
    config << "listener " << port_ << " 127.0.0.1\n"
           << "persistence false\n"
           // Root would hand the broker to the mosquitto user, who cannot read this directory.
           << "user root\n"
           << "log_dest file " << directory_ << "/mosquitto.log\n";
    bool passwords = false;
    for (const std::string& line : configLines) {
      config << line << "\n";
      passwords = passwords || line.starts_with("password_file");
    }
    if (!passwords) config << "allow_anonymous true\n";
    config.close();
    start();
  }
  if (!process_) throw std::runtime_error("mosquitto did not start");
}

Broker::~Broker() {
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

void Broker::start() {
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{ORVANE_MOSQUITTO_PATH, "-c", configPath_});
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    if (acceptsConnections(port_)) return;
    process_->waitForLine(
        ChildProcess::Stream::Err, [](const std::string&) { return false; }, 50ms);
  }
  process_.reset();
}

void Broker::stop() {
  if (!process_) return;
  process_->signal(SIGTERM);
  process_->wait(10s);
  process_.reset();
}

Watcher::Watcher(uint16_t port) {
  // Once for the whole test: a cleanup would pull the library from under another watcher.
  static const int initialised = mosquitto_lib_init();
  (void)initialised;
  mosq_ = mosquitto_new(nullptr, true, this);
  mosquitto_connect_callback_set(mosq_, [](mosquitto* m, void*, int rc) {
    if (rc == 0) mosquitto_subscribe(m, nullptr, "#", 1);
  });
  mosquitto_subscribe_callback_set(mosq_, [](mosquitto*, void* self, int, int, const int*) {
    auto* watcher = static_cast<Watcher*>(self);
    std::lock_guard lock(watcher->mutex_);
    watcher->subscribed_ = true;
    watcher->arrived_.notify_all();
  });
  mosquitto_message_callback_set(mosq_, [](mosquitto*, void* self, const mosquitto_message* m) {
    auto* watcher = static_cast<Watcher*>(self);
    std::lock_guard lock(watcher->mutex_);
    watcher->messages_.push_back(
        {m->topic, std::string(static_cast<const char*>(m->payload), m->payloadlen), m->retain});
    watcher->arrived_.notify_all();
  });
  if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS ||
      mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) {
    throw std::runtime_error("the watcher cannot reach the broker");
  }
  std::unique_lock lock(mutex_);
  if (!arrived_.wait_for(lock, 10s, [&] { return subscribed_; })) {
    throw std::runtime_error("the watcher could not subscribe");
  }
}

Watcher::~Watcher() {
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
}

std::optional<Message> Watcher::waitFor(const std::string& topic,
                                        const std::function<bool(const Message&)>& wanted,
                                        std::chrono::milliseconds timeout, size_t from) {
  std::unique_lock lock(mutex_);
  size_t looked = from;
  std::optional<Message> found;
  arrived_.wait_for(lock, timeout, [&] {
    for (; looked < messages_.size(); ++looked) {
      if (messages_[looked].topic == topic && wanted(messages_[looked])) {
        found = messages_[looked];
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<Message> Watcher::waitForPayload(const std::string& topic, const std::string& payload,
                                               std::chrono::milliseconds timeout, size_t from) {
  return waitFor(
      topic, [&](const Message& m) { return m.payload == payload; }, timeout, from);
}

std::vector<Message> Watcher::messages(const std::string& topic) {
  return since(0, topic);
}

size_t Watcher::mark() {
  std::lock_guard lock(mutex_);
  return messages_.size();
}

std::vector<Message> Watcher::all() {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<Message> Watcher::since(size_t mark, const std::string& topic) {
  std::lock_guard lock(mutex_);
  std::vector<Message> found;
  for (size_t i = mark; i < messages_.size(); ++i) {
    if (messages_[i].topic == topic) found.push_back(messages_[i]);
  }
  return found;
}

std::vector<Message> Watcher::since(size_t mark) {
  std::lock_guard lock(mutex_);
  return std::vector<Message>(messages_.begin() + static_cast<std::ptrdiff_t>(mark),
                              messages_.end());
}

void Watcher::publish(const std::string& topic, const std::string& payload, bool retain) {
  mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()), payload.data(),
                    1, retain);
}

std::optional<std::map<std::string, std::string>> flatJson(const std::string& text) {
  char path[] = "/tmp/orvane-json-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return std::nullopt;
  if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    ::close(fd);
    ::unlink(path);
    return std::nullopt;
  }
  ::close(fd);
  const std::string script =
      "import json,sys\n"
      "def walk(p,v):\n"
      "  if isinstance(v,dict):\n"
      "    for k in v: walk(p+[k],v[k])\n"
      "  elif isinstance(v,list):\n"
      "    for i,x in enumerate(v): walk(p+[str(i)],x)\n"
      "  else: print('.'.join(p)+'\\t'+json.dumps(v,ensure_ascii=False))\n"
      "walk([],json.load(open(sys.argv[1],encoding='utf-8')))\n";
  const std::string command =
      "python3 -c \"$ORVANE_FLAT_JSON\" " + std::string(path) + " 2>/dev/null";
  ::setenv("ORVANE_FLAT_JSON", script.c_str(), 1);
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  if (pipe) {
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  }
  const int status = pipe ? ::pclose(pipe) : -1;
  ::unlink(path);
  if (status != 0) return std::nullopt;
  std::map<std::string, std::string> flat;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    const size_t tab = line.find('\t');
    if (tab != std::string::npos) flat[line.substr(0, tab)] = line.substr(tab + 1);
    start = end + 1;
  }
  return flat;
}

}  // namespace orvane::monitor::testing_support
