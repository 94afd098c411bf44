// What the bridge's tests run against: Debian's mosquitto broker on a free loopback port,
// started and stopped by the test, and a second MQTT client that watches and commands.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "loopback_ports.h"

struct mosquitto;

namespace orvane::monitor::testing_support {

using test_support::freeLoopbackPort;

class Broker {
 public:
  // Extra lines for mosquitto.conf (e.g. a password file).
  explicit Broker(std::vector<std::string> configLines = {});
  ~Broker();

  uint16_t port() const { return port_; }
  std::string url() const { return "mqtt://127.0.0.1:" + std::to_string(port_); }
  // A directory of the test's own, removed with the broker.
  const std::string& directory() const { return directory_; }

  void stop();
  // Starts again on the same port, with nothing retained from before.
  void start();

 private:
  std::string directory_;
  std::string configPath_;
  uint16_t port_ = 0;
  std::unique_ptr<ChildProcess> process_;
};

struct Message {
  std::string topic;
  std::string payload;
  bool retained;
};

// A client that subscribes to everything (retained messages included) and can publish.
class Watcher {
 public:
  explicit Watcher(uint16_t port);
  ~Watcher();

  // Waits for a message on TOPIC that satisfies `wanted`: one already seen since the mark
  // `from`, or one still to come.
  std::optional<Message> waitFor(const std::string& topic,
                                 const std::function<bool(const Message&)>& wanted,
                                 std::chrono::milliseconds timeout, size_t from = 0);
  std::optional<Message> waitForPayload(const std::string& topic, const std::string& payload,
                                        std::chrono::milliseconds timeout, size_t from = 0);
  // Every message seen on TOPIC so far.
  std::vector<Message> messages(const std::string& topic);
  // The number of messages seen on all topics so far: a mark for `since`.
  size_t mark();
  std::vector<Message> since(size_t mark, const std::string& topic);
  // Every message on any topic since the mark, in the order they came.
  std::vector<Message> since(size_t mark);
  // Every message seen so far, on any topic.
  std::vector<Message> all();

  void publish(const std::string& topic, const std::string& payload, bool retain = false);

 private:
  mosquitto* mosq_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Message> messages_;
  bool subscribed_ = false;
};

// A JSON text as flat "path" -> JSON value lines ("device.name" -> "\"Orvane ...\"",
// "device.identifiers.0" -> ...), read by Python's json module so that a malformed text fails
// the test. Nothing when the text is no JSON.
std::optional<std::map<std::string, std::string>> flatJson(const std::string& text);

}  // namespace orvane::monitor::testing_support
