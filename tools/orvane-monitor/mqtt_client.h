// A connection to an MQTT broker through libmosquitto, on a thread of its own: it connects,
// reconnects with a growing wait, keeps the retained messages and sends them again on every
// new connection. Nothing here waits for the network on the caller's thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "mqtt_settings.h"

namespace orvane::monitor {

struct MqttClientConfig {
  MqttBroker broker;  // with the password settled
  std::optional<std::string> caFile;
  // Set as the last will, retained: what the broker publishes when this client vanishes. On a
  // new connection this topic's retained message is sent after all the others.
  std::string willTopic;
  std::string willPayload;
  std::vector<std::string> subscriptions;
  // Waits between attempts to reach the broker: the first, doubled up to the last, and back
  // to the first once a connection was accepted.
  std::chrono::milliseconds firstRetry{500};
  std::chrono::milliseconds longestRetry{30000};
  int keepaliveSeconds = 30;
};

class MqttClient {
 public:
  // Called on the client's thread.
  using MessageHandler = std::function<void(std::string_view topic, std::string_view payload)>;
  using LogHandler = std::function<void(const std::string& line)>;

  // Starts connecting. An error line when libmosquitto refuses the settings (an unreadable CA
  // file, say); a broker that cannot be reached is only logged and tried again.
  static std::variant<std::unique_ptr<MqttClient>, std::string> start(MqttClientConfig config,
                                                                      MessageHandler onMessage,
                                                                      LogHandler log);
  ~MqttClient();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Makes PAYLOAD the retained message of TOPIC: sent now when connected and changed, and
  // again on every new connection.
  void retain(const std::string& topic, std::string payload);
  // Sends every retained message again.
  void republish();
  // Waits until the broker has acknowledged every retained message, at most `timeout`; false
  // when it has not by then.
  bool waitUntilAcknowledged(std::chrono::milliseconds timeout);
  // Sends what is still pending, then disconnects; waits at most `timeout` for all of it.
  // Once it returns, the client's thread has ended, unless a connect held it past the timeout
  // (it then ends with the process, calling nobody back).
  void stop(std::chrono::milliseconds timeout);

  struct Session;

 private:
  MqttClient(std::shared_ptr<Session> session, std::thread thread)
      : session_(std::move(session)), thread_(std::move(thread)) {}
  std::shared_ptr<Session> session_;
  std::thread thread_;
};

}  // namespace orvane::monitor
