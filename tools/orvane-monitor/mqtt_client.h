// A connection to an MQTT broker through libmosquitto, on a thread of its own: it connects,
// reconnects with a growing wait, keeps the retained messages and sends them again on every
// new connection. Nothing here waits for the network on the caller's thread.
//
// The order it promises: the will's topic and the other `lastTopics` (availabilities, which
// vouch for everything else) go out after every other retained message that changed with them
// or before them, in every batch, on every new connection and on every republish. A subscriber
// that has seen an availability's latest value therefore finds everything that value vouches
// for already retained.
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
  // Topics that, like the will's, say whether the rest can be trusted (an availability): each
  // batch sends them after all the others, in this order, the will's topic last.
  std::vector<std::string> lastTopics;
  std::vector<std::string> subscriptions;
  // Waits between attempts to reach the broker: the first, doubled up to the last, and back
  // to the first once a connection was accepted.
  std::chrono::milliseconds firstRetry{500};
  std::chrono::milliseconds longestRetry{30000};
  int keepaliveSeconds = 30;
};

class MqttClient {
 public:
  // Called on the client's thread. `retained`: the broker kept the message from before this
  // subscription (it was not published while this client listened).
  using MessageHandler =
      std::function<void(std::string_view topic, std::string_view payload, bool retained)>;
  using LogHandler = std::function<void(const std::string& line)>;

  // Sets the client up without starting it: no handler is called before `start()`, so the
  // caller can first make everything the handlers use. An error line when libmosquitto
  // refuses the settings (an unusable CA file, say).
  static std::variant<std::unique_ptr<MqttClient>, std::string> open(MqttClientConfig config,
                                                                     MessageHandler onMessage,
                                                                     LogHandler log);
  ~MqttClient();
  // Starts connecting on the client's thread; a broker that cannot be reached is only logged
  // and tried again. Once only.
  void start();
  MqttClient(const MqttClient&) = delete;
  MqttClient& operator=(const MqttClient&) = delete;

  // Makes PAYLOAD the retained message of TOPIC: sent now when connected and changed, and
  // again on every new connection.
  void retain(const std::string& topic, std::string payload);
  // Subscribes to more topics, and has more topics vouch for the rest as `lastTopics` do, from
  // now on and on every new connection (a node added while running).
  void follow(const std::vector<std::string>& subscriptions,
              const std::vector<std::string>& lastTopics);
  // Undoes `follow`: the topics of a node that is no longer polled.
  void unfollow(const std::vector<std::string>& subscriptions,
                const std::vector<std::string>& lastTopics);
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
  explicit MqttClient(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  std::shared_ptr<Session> session_;
  std::thread thread_;
};

}  // namespace orvane::monitor
