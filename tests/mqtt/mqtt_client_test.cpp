#include "mqtt_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvane::monitor {
namespace {

using namespace std::chrono_literals;

// Set when the thread that first called the log handler has torn down its own state.
std::atomic<bool> clientThreadEnded{false};

// State kept per thread that takes a while to tear down at the thread's end, as OpenSSL's
// random generators do for the thread that made a TLS connection.
struct SlowThreadState {
  ~SlowThreadState() {
    std::this_thread::sleep_for(100ms);
    clientThreadEnded = true;
  }
};

TEST(MqttClient, AStopReturnsOnlyOnceTheClientThreadHasEnded) {
  // A process ending while the thread still tears down loses what it held: a leak checker then
  // fails a run that did all it was asked.
  MqttClientConfig config;
  config.broker.host = "127.0.0.1";
  config.broker.port = 1;  // nothing listens there: the client logs and tries again
  config.willTopic = "orvane/test/availability";
  config.willPayload = "offline";
  std::mutex mutex;
  std::condition_variable logged;
  bool anyLine = false;
  auto started = MqttClient::open(
      config, [](std::string_view, std::string_view, bool) {},
      [&](const std::string&) {
        thread_local SlowThreadState state;
        (void)state;
        std::lock_guard lock(mutex);
        anyLine = true;
        logged.notify_all();
      });
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<MqttClient>>(started));
  auto& client = std::get<std::unique_ptr<MqttClient>>(started);
  client->start();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(logged.wait_for(lock, 10s, [&] { return anyLine; }));
  }
  client->stop(1000ms);
  EXPECT_TRUE(clientThreadEnded);
}

}  // namespace
}  // namespace orvane::monitor
