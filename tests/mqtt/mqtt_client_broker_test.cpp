// The MQTT client on its own against a real mosquitto broker: the order it publishes in, its
// reconnect waits, what it does with a publish the library refuses, and when it may call back.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <regex>

#include "mqtt_client.h"
#include "mqtt_test_support.h"

namespace orvane::monitor::testing_support {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 15s;
// Serves as the client's last will topic and also as an ordinary retained topic that the tests
// publish to, so both uses meet on one topic.
const std::string kWill = "t/availability";

// What the client's handlers saw, in order.
class Seen {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    lines_.push_back(text);
    changed_.notify_all();
  }
  void message(std::string_view topic, std::string_view payload, bool retained) {
    // The views are copied into strings under the lock, because a test reads the list later, from
    // another thread and after the callback has returned.
    std::lock_guard lock(mutex_);
    messages_.push_back({std::string(topic), std::string(payload), retained});
    changed_.notify_all();
  }
  // Waits until `wanted` holds, looking again after every callback.
  bool waitUntil(const std::function<bool(const std::vector<std::string>& lines,
                                          const std::vector<Message>& messages)>& wanted,
                 std::chrono::milliseconds timeout) {
    // The predicate runs with the mutex held, so it must not call any method of this class or it
    // would deadlock. It is tried once before any waiting, so a condition that already holds
    // returns at once; on timeout the result is its last value.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return wanted(lines_, messages_); });
  }
  size_t callbacks() {
    std::lock_guard lock(mutex_);
    return lines_.size() + messages_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<Message> messages_;
};

// Opens a client without starting it, so a test can queue values first. On failure it records the
// error and returns null, which does not end the test, so callers must assert on the result. The
// handlers keep a reference to `seen`; declare it before the client so that it is destroyed after
// it.
std::unique_ptr<MqttClient> openClient(const Broker& broker, Seen& seen,
                                       std::vector<std::string> subscriptions = {},
                                       std::chrono::milliseconds firstRetry = 500ms) {
  MqttClientConfig config;
  config.broker.host = "127.0.0.1";
  config.broker.port = broker.port();
  config.willTopic = kWill;
  config.willPayload = "offline";
  config.subscriptions = std::move(subscriptions);
  config.firstRetry = firstRetry;
  auto opened = MqttClient::open(
      config,
      [&seen](std::string_view topic, std::string_view payload, bool retained) {
        seen.message(topic, payload, retained);
      },
      [&seen](const std::string& line) { seen.line(line); });
  if (auto* error = std::get_if<std::string>(&opened)) {
    ADD_FAILURE() << *error;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<MqttClient>>(opened));
}

// Searches every line logged since the start, not just new ones, so the text has to be specific
// enough that an earlier line cannot match.
bool anyLineContains(Seen& seen, const std::string& text, std::chrono::milliseconds timeout) {
  return seen.waitUntil(
      [&](const std::vector<std::string>& lines, const std::vector<Message>&) {
        for (const std::string& line : lines) {
          if (line.find(text) != std::string::npos) return true;
        }
        return false;
      },
      timeout);
}

TEST(MqttClient, TheWillsTopicGoesOutAfterEverythingItVouchesFor) {
  struct Case {
    const char* what;
    // Retained and seen by the watcher before the mark.
    std::vector<std::pair<std::string, std::string>> before;
    std::function<void(MqttClient&)> after;
    // Each topic that must reach the watcher after the mark, before the will's last value.
    std::vector<std::string> vouchedFor;
    std::string willPayload;
  };
  // In the first case the will's topic is queued first and changed last; if the new value kept the
  // old place, "online" would overtake the config and state. In the second, the state was the last
  // to change, so replaying in order of change would send it after "online".
  const Case cases[] = {
      {"the will's topic changed again while it still waited to go out",
       {},
       [](MqttClient& client) {
         client.retain(kWill, "offline-again");
         client.retain("t/config", "c");
         client.retain("t/state", "s");
         client.retain(kWill, "online");
       },
       {"t/config", "t/state"},
       "online"},
      {"everything sent again, the state changed after the will's topic",
       {{"t/config", "c"}, {kWill, "online"}, {"t/state", "s"}},
       [](MqttClient& client) { client.republish(); },
       {"t/config", "t/state"},
       "online"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own broker, so values retained in one case cannot reach the watcher of
    // the next.
    Broker broker;
    Watcher watcher(broker.port());
    Seen seen;
    auto client = openClient(broker, seen);
    ASSERT_TRUE(client);
    client->retain(kWill, "offline");
    client->start();
    ASSERT_TRUE(watcher.waitForPayload(kWill, "offline", kWait));
    for (const auto& [topic, payload] : c.before) client->retain(topic, payload);
    // Everything sent so far must have arrived before the mark is taken, or a late arrival would
    // count as sent by `after`.
    for (const auto& [topic, payload] : c.before) {
      ASSERT_TRUE(watcher.waitForPayload(topic, payload, kWait)) << topic;
    }
    const size_t mark = watcher.mark();
    c.after(*client);
    ASSERT_TRUE(watcher.waitForPayload(kWill, c.willPayload, kWait, mark));
    // The will's value is seen; what it vouches for must have come before it.
    const std::vector<Message> seenSince = watcher.since(mark);
    // Keeps the last match, so an earlier copy of the same value does not count. If the watcher
    // saw offline-again, t/config, t/state, online, this ends at 3 and the topics are looked for
    // at 0 to 2.
    size_t willAt = 0;
    for (size_t i = 0; i < seenSince.size(); ++i) {
      if (seenSince[i].topic == kWill && seenSince[i].payload == c.willPayload) willAt = i;
    }
    for (const std::string& topic : c.vouchedFor) {
      bool before = false;
      for (size_t i = 0; i < willAt; ++i) before = before || seenSince[i].topic == topic;
      EXPECT_TRUE(before) << topic << " did not come before " << kWill << " " << c.willPayload;
    }
    client->stop(1s);
  }
}

// A topic retained again goes behind everything retained since its earlier value, so a state
// changed after its config never arrives before it. Topics that vouch for nothing here, so
// that the will's place at the end hides nothing.
TEST(MqttClient, ATopicRetainedAgainGoesBehindWhatCameSince) {
  Broker broker;
  Watcher watcher(broker.port());
  Seen seen;
  auto client = openClient(broker, seen);
  ASSERT_TRUE(client);
  client->retain("t/a", "1");
  client->retain("t/b", "1");
  client->retain("t/c", "1");
  client->retain("t/a", "2");
  client->retain(kWill, "online");
  client->start();
  ASSERT_TRUE(watcher.waitForPayload(kWill, "online", kWait));
  std::vector<std::string> order;
  for (const Message& message : watcher.all()) {
    if (message.topic.starts_with("t/") && message.topic != kWill) {
      order.push_back(message.topic + "=" + message.payload);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"t/b=1", "t/c=1", "t/a=2"}));
  client->stop(1s);
}

TEST(MqttClient, TheWaitBeforeReconnectingStartsAgainOnceAConnectionWasAccepted) {
  Broker broker;
  Seen seen;
  auto client = openClient(broker, seen, {}, 100ms);
  ASSERT_TRUE(client);
  client->start();
  // Counts are totals since the start, so round 2 needs two such lines and cannot be satisfied by
  // the one from round 1.
  const auto lostLines = [&](size_t count) {
    return seen.waitUntil(
        [&](const std::vector<std::string>& lines, const std::vector<Message>&) {
          size_t lost = 0;
          for (const std::string& line : lines) lost += line.starts_with("lost the MQTT broker");
          return lost >= count;
        },
        kWait);
  };
  const auto connectedLines = [&](size_t count) {
    return seen.waitUntil(
        [&](const std::vector<std::string>& lines, const std::vector<Message>&) {
          size_t connected = 0;
          for (const std::string& line : lines) {
            connected += line.starts_with("connected to the MQTT broker");
          }
          return connected >= count;
        },
        kWait);
  };
  std::vector<std::string> waits;
  for (size_t round = 1; round <= 4; ++round) {
    ASSERT_TRUE(connectedLines(round)) << round;
    broker.stop();
    // The broker comes back only after the client has logged the loss, so each round yields an
    // outage the client really noticed.
    ASSERT_TRUE(lostLines(round)) << round;
    broker.start();
  }
  ASSERT_TRUE(connectedLines(5));
  // Used as a locked read of the lines: the predicate returns true on its first call, so it runs
  // exactly once and no wait is collected twice.
  seen.waitUntil(
      [&](const std::vector<std::string>& lines, const std::vector<Message>&) {
        for (const std::string& line : lines) {
          std::smatch wait;
          // The captured group is the text after "trying again in". With a first wait of 100ms
          // each one should read "0.1 s"; a wait that kept growing across outages would differ
          // from the second round on.
          static const std::regex lost("^lost the MQTT broker .*; trying again in (.*)$");
          if (std::regex_match(line, wait, lost)) waits.push_back(wait[1]);
        }
        return true;
      },
      0ms);
  // Every outage came after an accepted connection: each starts from the first wait.
  EXPECT_EQ(waits, std::vector<std::string>(4, "0.1 s"));
  client->stop(1s);
}

TEST(MqttClient, APublishTheLibraryRefusesHoldsUpNothingBehindIt) {
  Broker broker;
  Watcher watcher(broker.port());
  Seen seen;
  auto client = openClient(broker, seen);
  ASSERT_TRUE(client);
  client->retain(kWill, "offline");
  client->start();
  ASSERT_TRUE(watcher.waitForPayload(kWill, "offline", kWait));
  const struct {
    const char* topic;
    const char* refusal;
  } refused[] = {
      {"t/+/wildcard", "Invalid function arguments"},
      {"t/not-utf8-\xff", "Malformed UTF-8"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.topic);
    const size_t mark = watcher.mark();
    client->retain(r.topic, "x");
    // The refused topic is part of the payload, so the two rounds cannot be confused. Payloads may
    // hold arbitrary bytes, so 0xff is acceptable here though not in a topic.
    client->retain("t/after", std::string("behind ") + r.topic);
    client->retain(kWill, std::string("online ") + r.topic);
    EXPECT_TRUE(watcher.waitForPayload("t/after", std::string("behind ") + r.topic, kWait, mark));
    EXPECT_TRUE(watcher.waitForPayload(kWill, std::string("online ") + r.topic, kWait, mark));
    // The match stops after the reason's opening words, leaving the rest of the log line free to
    // change.
    EXPECT_TRUE(anyLineContains(
        seen, "cannot publish to " + std::string(r.topic) + " (" + r.refusal, kWait));
  }
  client->stop(1s);
}

TEST(MqttClient, NothingIsCalledBackBeforeStartAndRetainedMessagesAreMarkedSo) {
  Broker broker;
  Watcher watcher(broker.port());
  // Published and confirmed before the client exists, so the client can only get it as the
  // broker's retained copy.
  watcher.publish("t/command", "kept", true);
  ASSERT_TRUE(watcher.waitForPayload("t/command", "kept", kWait));
  Seen seen;
  auto client = openClient(broker, seen, {"t/command"});
  ASSERT_TRUE(client);
  // The broker is up and holds a message for it: a client that ran already would have said
  // "connected" and delivered it by now.
  EXPECT_FALSE(seen.waitUntil(
      [](const std::vector<std::string>& lines, const std::vector<Message>& messages) {
        // Any callback at all fails the check; a passing run spends the full second here.
        return !lines.empty() || !messages.empty();
      },
      1s));
  client->start();
  const auto received = [&](const std::string& payload, bool retained) {
    return seen.waitUntil(
        [&](const std::vector<std::string>&, const std::vector<Message>& messages) {
          for (const Message& m : messages) {
            if (m.topic == "t/command" && m.payload == payload && m.retained == retained) {
              return true;
            }
          }
          return false;
        },
        kWait);
  };
  // Receiving this also proves that the subscription is active. Without that wait, "new" could be
  // published first and then arrive as a retained copy, with the flag set.
  EXPECT_TRUE(received("kept", true));
  // Published while it listens: not the broker's old copy, even with the retain flag set.
  watcher.publish("t/command", "new", true);
  EXPECT_TRUE(received("new", false));
  client->stop(1s);
}

}  // namespace
}  // namespace orvane::monitor::testing_support
