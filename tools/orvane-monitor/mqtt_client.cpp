#include "mqtt_client.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

namespace orvane::monitor {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kQos = 1;
// How long one round of the network loop may wait; it bounds how late a new retained message
// or a stop is noticed.
constexpr int kLoopWaitMs = 100;
constexpr const char* kSystemCaPath = "/etc/ssl/certs";
// The largest packet the broker may send this client. It takes "ON", "OFF" and "online"; a
// broker speaking MQTT 5 drops a larger message for this client instead of handing it over
// whole (a 100 MB command would otherwise take twice that in memory here).
constexpr int kMaxIncomingPacket = 4096;

std::string secondsText(milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

std::string reason(int rc) {
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

// A publish refused for the message itself (its topic, its size), not for the connection.
bool refusesTheMessage(int rc) {
  switch (rc) {
    case MOSQ_ERR_INVAL:
    case MOSQ_ERR_PAYLOAD_SIZE:
    case MOSQ_ERR_MALFORMED_UTF8:
    case MOSQ_ERR_OVERSIZE_PACKET:
    case MOSQ_ERR_QOS_NOT_SUPPORTED:
    case MOSQ_ERR_NOT_SUPPORTED:
      return true;
    default:
      return false;
  }
}

void initLibraryOnce() {
  static const int initialised = mosquitto_lib_init();
  (void)initialised;
}

}  // namespace

struct MqttClient::Session {
  MqttClientConfig config;
  MessageHandler onMessage;
  LogHandler log;
  std::string shownUrl;
  mosquitto* mosq = nullptr;

  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, std::string> retained;
  // Topics by their last change, the latest last: a new connection gets them in that order.
  std::vector<std::string> order;
  std::vector<std::string> dirty;  // topics to send, in order, each once
  // Subscriptions changed while running, for the client's thread to tell the broker.
  std::vector<std::string> toSubscribe;
  std::vector<std::string> toUnsubscribe;
  bool stopping = false;
  // The broker has acknowledged all there is to send on this connection.
  bool acknowledged = false;
  Steady::time_point stopDeadline;
  bool done = false;

  // Set once the client has stopped: a thread that outlived the stop (stuck in a connect)
  // calls nobody back any more.
  std::mutex callbackMutex;
  bool abandoned = false;

  int protocol = MQTT_PROTOCOL_V5;
  mosquitto_property* connectProperties = nullptr;  // bounds what the broker may send

  // Only the client's thread touches these.
  bool accepted = false;  // the broker accepted this connection, and it has not been lost
  // The broker accepted the connection of this attempt, lost since or not: the next wait
  // starts from the first again.
  bool acceptedThisAttempt = false;
  // The broker refused MQTT 5 on this attempt: the next goes at once, in 3.1.1; nothing was
  // lost.
  bool fellBack = false;
  int unacknowledged = 0;
  // What libmosquitto last logged as an error (OpenSSL's reason for a failed handshake, say):
  // its result codes alone say only "A TLS error occurred".
  std::string libraryError;

  ~Session() {
    if (mosq) mosquitto_destroy(mosq);
    mosquitto_property_free_all(&connectProperties);
  }

  void tell(const std::string& line) {
    std::lock_guard lock(callbackMutex);
    if (!abandoned) log(line);
  }

  void deliver(std::string_view topic, std::string_view payload, bool retainedMessage) {
    std::lock_guard lock(callbackMutex);
    if (!abandoned) onMessage(topic, payload, retainedMessage);
  }

  // A topic changed again goes behind everything changed since its last change.
  void markDirtyLocked(const std::string& topic) {
    std::erase(dirty, topic);
    dirty.push_back(topic);
  }

  bool vouchesForTheRest(const std::string& topic) const {
    return topic == config.willTopic ||
           std::find(config.lastTopics.begin(), config.lastTopics.end(), topic) !=
               config.lastTopics.end();
  }

  // What is to be sent, in order, the availabilities last.
  std::vector<std::pair<std::string, std::string>> takeBatchLocked() {
    std::vector<std::pair<std::string, std::string>> batch;
    for (const std::string& topic : dirty) {
      if (!vouchesForTheRest(topic)) batch.emplace_back(topic, retained[topic]);
    }
    std::vector<std::string> last = config.lastTopics;
    last.push_back(config.willTopic);
    for (const std::string& topic : last) {
      if (std::find(dirty.begin(), dirty.end(), topic) != dirty.end()) {
        batch.emplace_back(topic, retained[topic]);
      }
    }
    dirty.clear();
    return batch;
  }

  bool stopRequested() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  // Waits DELAY unless a stop comes first; true when it did.
  bool waitOrStop(milliseconds delay) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, delay, [&] { return stopping; });
  }

  void flush() {
    std::vector<std::pair<std::string, std::string>> batch;
    {
      std::lock_guard lock(mutex);
      batch = takeBatchLocked();
    }
    for (size_t i = 0; i < batch.size(); ++i) {
      const auto& [topic, payload] = batch[i];
      const int rc =
          mosquitto_publish(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                            payload.data(), kQos, true);
      if (rc == MOSQ_ERR_SUCCESS) {
        ++unacknowledged;
        continue;
      }
      if (refusesTheMessage(rc)) {
        // Sending it again cannot help, and it must not hold up what follows it.
        tell("cannot publish to " + topic + " (" + reason(rc) + "); it is left out");
        continue;
      }
      // Lost meanwhile: all that is left goes out on the next connection anyway, in order.
      std::lock_guard lock(mutex);
      std::vector<std::string> rest;
      for (size_t j = i; j < batch.size(); ++j) rest.push_back(batch[j].first);
      for (const std::string& topic : dirty) {
        if (std::find(rest.begin(), rest.end(), topic) == rest.end()) rest.push_back(topic);
      }
      dirty = std::move(rest);
      return;
    }
  }

  void connected(int rc) {
    if (rc != 0 && protocol == MQTT_PROTOCOL_V5 &&
        (rc == MQTT_RC_UNSUPPORTED_PROTOCOL_VERSION || rc == CONNACK_REFUSED_PROTOCOL_VERSION)) {
      // An old broker: MQTT 3.1.1 from the next attempt on, with no bound on what it sends.
      protocol = MQTT_PROTOCOL_V311;
      mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, protocol);
      fellBack = true;
      tell("the MQTT broker " + shownUrl +
           " does not speak MQTT 5; using 3.1.1, in which this client cannot refuse a large "
           "message: bound them at the broker (mosquitto: message_size_limit 4096)");
      return;
    }
    if (rc != 0) {
      tell("the MQTT broker " + shownUrl + " refused the connection (" +
           (protocol == MQTT_PROTOCOL_V5 ? mosquitto_reason_string(rc)
                                         : mosquitto_connack_string(rc)) +
           ")");
      return;
    }
    accepted = true;
    acceptedThisAttempt = true;
    tell("connected to the MQTT broker " + shownUrl);
    std::lock_guard lock(mutex);
    // A new connection subscribes to all there is: what waited is in it.
    toSubscribe.clear();
    toUnsubscribe.clear();
    for (const std::string& topic : config.subscriptions) {
      mosquitto_subscribe(mosq, nullptr, topic.c_str(), kQos);
    }
    dirty = order;
  }

  // On the client's thread, while connected: subscriptions changed since the connection.
  void resubscribe() {
    std::vector<std::string> subscribe;
    std::vector<std::string> unsubscribe;
    {
      std::lock_guard lock(mutex);
      subscribe.swap(toSubscribe);
      unsubscribe.swap(toUnsubscribe);
    }
    for (const std::string& topic : unsubscribe) {
      mosquitto_unsubscribe(mosq, nullptr, topic.c_str());
    }
    for (const std::string& topic : subscribe) {
      mosquitto_subscribe(mosq, nullptr, topic.c_str(), kQos);
    }
  }

  void noteAcknowledged() {
    std::lock_guard lock(mutex);
    acknowledged = accepted && dirty.empty() && unacknowledged == 0;
    if (acknowledged) changed.notify_all();
  }

  // Sends what was retained last, then says goodbye, within the stop's deadline.
  void leave() {
    if (accepted) {
      flush();
      Steady::time_point deadline;
      {
        std::lock_guard lock(mutex);
        deadline = stopDeadline;
      }
      while ((unacknowledged > 0 || mosquitto_want_write(mosq)) && Steady::now() < deadline) {
        if (mosquitto_loop(mosq, 20, 1) != MOSQ_ERR_SUCCESS) break;
      }
    }
    mosquitto_disconnect(mosq);
    mosquitto_loop(mosq, 0, 1);
  }

  // A TLS failure with what OpenSSL said about it (an untrusted certificate, a wrong host
  // name), as far as libmosquitto passed it on.
  std::string reasonWithDetail(int rc) {
    std::string text = reason(rc);
    if (rc == MOSQ_ERR_TLS && !libraryError.empty()) text += ": " + libraryError;
    libraryError.clear();
    return text;
  }

  void run() {
    milliseconds delay = config.firstRetry;
    while (!stopRequested()) {
      accepted = false;
      acceptedThisAttempt = false;
      fellBack = false;
      unacknowledged = 0;
      libraryError.clear();
      int rc = mosquitto_connect_bind_v5(
          mosq, config.broker.host.c_str(), config.broker.port, config.keepaliveSeconds, nullptr,
          protocol == MQTT_PROTOCOL_V5 ? connectProperties : nullptr);
      std::string why;
      if (rc == MOSQ_ERR_SUCCESS) {
        for (;;) {
          if (stopRequested()) break;
          if (accepted) {
            resubscribe();
            flush();
          }
          rc = mosquitto_loop(mosq, kLoopWaitMs, 1);
          noteAcknowledged();
          if (rc != MOSQ_ERR_SUCCESS) {
            why = reasonWithDetail(rc);
            break;
          }
        }
        if (stopRequested()) {
          leave();
          break;
        }
        if (fellBack) continue;
        if (acceptedThisAttempt) delay = config.firstRetry;
        tell("lost the MQTT broker " + shownUrl + " (" + why + "); trying again in " +
             secondsText(delay));
      } else {
        tell("cannot reach the MQTT broker " + shownUrl + " (" + reasonWithDetail(rc) +
             "); trying again in " + secondsText(delay));
      }
      if (waitOrStop(delay)) break;
      delay = std::min(delay * 2, config.longestRetry);
    }
    std::lock_guard lock(mutex);
    done = true;
    changed.notify_all();
  }
};

std::variant<std::unique_ptr<MqttClient>, std::string> MqttClient::open(MqttClientConfig config,
                                                                        MessageHandler onMessage,
                                                                        LogHandler log) {
  initLibraryOnce();
  auto session = std::make_shared<Session>();
  session->config = std::move(config);
  session->onMessage = std::move(onMessage);
  session->log = std::move(log);
  session->shownUrl = shownMqttUrl(session->config.broker);
  const MqttClientConfig& c = session->config;

  session->mosq = mosquitto_new(nullptr, true, session.get());
  if (!session->mosq) return std::string("cannot set up an MQTT client: ") + std::strerror(errno);
  mosquitto_int_option(session->mosq, MOSQ_OPT_PROTOCOL_VERSION, session->protocol);
  if (mosquitto_property_add_int32(&session->connectProperties, MQTT_PROP_MAXIMUM_PACKET_SIZE,
                                   kMaxIncomingPacket) != MOSQ_ERR_SUCCESS) {
    return std::string("cannot set up an MQTT client: out of memory");
  }
  if (c.broker.user) {
    const int rc =
        mosquitto_username_pw_set(session->mosq, c.broker.user->c_str(),
                                  c.broker.password ? c.broker.password->c_str() : nullptr);
    if (rc != MOSQ_ERR_SUCCESS) return "cannot use the MQTT user name: " + reason(rc);
  }
  if (const int rc = mosquitto_will_set(session->mosq, c.willTopic.c_str(),
                                        static_cast<int>(c.willPayload.size()),
                                        c.willPayload.data(), kQos, true);
      rc != MOSQ_ERR_SUCCESS) {
    return "cannot set the MQTT last will: " + reason(rc);
  }
  if (c.broker.tls && c.caFile) {
    if (auto error = checkCaFile(*c.caFile)) return *error;
  }
  if (c.broker.tls) {
    const char* caFile = c.caFile ? c.caFile->c_str() : nullptr;
    const int rc = mosquitto_tls_set(session->mosq, caFile, caFile ? nullptr : kSystemCaPath,
                                     nullptr, nullptr, nullptr);
    if (rc != MOSQ_ERR_SUCCESS) {
      return c.caFile ? "cannot use the CA file " + *c.caFile + " (" + reason(rc) + ")"
                      : "cannot use the system's certificates in " + std::string(kSystemCaPath) +
                            " (" + reason(rc) + ")";
    }
  }
  mosquitto_connect_callback_set(session->mosq, [](mosquitto*, void* self, int rc) {
    static_cast<Session*>(self)->connected(rc);
  });
  mosquitto_disconnect_callback_set(session->mosq, [](mosquitto*, void* self, int) {
    static_cast<Session*>(self)->accepted = false;
  });
  mosquitto_log_callback_set(session->mosq,
                             [](mosquitto*, void* self, int level, const char* text) {
                               if (level == MOSQ_LOG_ERR && text)
                                 static_cast<Session*>(self)->libraryError = text;
                             });
  mosquitto_publish_callback_set(session->mosq, [](mosquitto*, void* self, int) {
    --static_cast<Session*>(self)->unacknowledged;
  });
  mosquitto_message_callback_set(
      session->mosq, [](mosquitto*, void* self, const mosquitto_message* message) {
        auto* session = static_cast<Session*>(self);
        const std::string_view payload(static_cast<const char*>(message->payload),
                                       message->payloadlen > 0 ? message->payloadlen : 0);
        session->deliver(message->topic, payload, message->retain);
      });
  return std::unique_ptr<MqttClient>(new MqttClient(std::move(session)));
}

void MqttClient::start() {
  if (thread_.joinable()) return;
  // The thread holds the session too: if a stop has to give up on a connect that hangs in the
  // network, the thread may outlive the client without touching freed memory.
  thread_ = std::thread([session = session_] { session->run(); });
}

MqttClient::~MqttClient() {
  stop(milliseconds(1000));
}

void MqttClient::retain(const std::string& topic, std::string payload) {
  std::lock_guard lock(session_->mutex);
  auto [it, inserted] = session_->retained.try_emplace(topic, payload);
  if (!inserted) {
    if (it->second == payload) return;
    it->second = std::move(payload);
    std::erase(session_->order, topic);
  }
  session_->order.push_back(topic);
  session_->markDirtyLocked(topic);
  session_->acknowledged = false;
}

bool MqttClient::waitUntilAcknowledged(milliseconds timeout) {
  std::unique_lock lock(session_->mutex);
  return session_->changed.wait_for(
      lock, timeout, [&] { return session_->acknowledged && session_->dirty.empty(); });
}

void MqttClient::follow(const std::vector<std::string>& subscriptions,
                        const std::vector<std::string>& lastTopics) {
  std::lock_guard lock(session_->mutex);
  MqttClientConfig& config = session_->config;
  config.subscriptions.insert(config.subscriptions.end(), subscriptions.begin(),
                              subscriptions.end());
  config.lastTopics.insert(config.lastTopics.end(), lastTopics.begin(), lastTopics.end());
  for (const std::string& topic : subscriptions) {
    std::erase(session_->toUnsubscribe, topic);
    session_->toSubscribe.push_back(topic);
  }
}

void MqttClient::unfollow(const std::vector<std::string>& subscriptions,
                          const std::vector<std::string>& lastTopics) {
  std::lock_guard lock(session_->mutex);
  MqttClientConfig& config = session_->config;
  for (const std::string& topic : subscriptions) {
    std::erase(config.subscriptions, topic);
    std::erase(session_->toSubscribe, topic);
    session_->toUnsubscribe.push_back(topic);
  }
  for (const std::string& topic : lastTopics) std::erase(config.lastTopics, topic);
}

void MqttClient::republish() {
  std::lock_guard lock(session_->mutex);
  for (const std::string& topic : session_->order) session_->markDirtyLocked(topic);
}

void MqttClient::stop(milliseconds timeout) {
  std::unique_lock lock(session_->mutex);
  if (!thread_.joinable()) {
    // Never started, or stopped before: nothing runs that could call anybody back.
    session_->stopping = true;
    return;
  }
  if (!session_->stopping) {
    session_->stopping = true;
    session_->stopDeadline = Steady::now() + timeout;
    session_->changed.notify_all();
  }
  // A connect stuck in the network may not come back in time; the thread then ends with the
  // process.
  const bool finished = session_->changed.wait_until(
      lock, session_->stopDeadline + milliseconds(kLoopWaitMs * 2), [&] { return session_->done; });
  lock.unlock();
  {
    std::lock_guard callbacks(session_->callbackMutex);
    session_->abandoned = true;
  }
  if (!thread_.joinable()) return;
  // A thread that has finished its run still has its own state to tear down (OpenSSL keeps
  // random generators per thread): returning before that is done would let the process end
  // with the teardown half way, and what it held be found lost.
  if (finished) {
    thread_.join();
  } else {
    thread_.detach();
  }
}

}  // namespace orvane::monitor
