#include "mqtt_client.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tcp_listener.h"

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

// One MQTT packet from `fd`, its fixed header included; empty when none came whole in time.
std::string readPacket(int fd) {
  std::string packet;
  const auto readByte = [&]() -> bool {
    pollfd readable{fd, POLLIN, 0};
    char byte;
    if (::poll(&readable, 1, 10000) != 1 || ::read(fd, &byte, 1) != 1) return false;
    packet += byte;
    return true;
  };
  if (!readByte()) return {};
  size_t remaining = 0;
  for (unsigned shift = 0; shift < 28; shift += 7) {
    if (!readByte()) return {};
    remaining |= static_cast<size_t>(packet.back() & 0x7f) << shift;
    if (!(packet.back() & 0x80)) break;
  }
  while (remaining-- > 0) {
    if (!readByte()) return {};
  }
  return packet;
}

// A broker from before MQTT 5: a CONNECT of protocol level 5 is refused as 3.1.1 refuses an
// unknown version; one of level 4 is accepted. Each CONNECT's level, in order.
void oldBroker(test_support::TcpListener& listener, std::vector<int>& levels) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = listener.accept(30000);
    if (fd < 0) return;
    const std::string connect = readPacket(fd);
    // Fixed header, remaining length, the name "MQTT" with its length, then the level.
    const size_t level = connect.find("MQTT") + 4;
    levels.push_back(level < connect.size() ? connect[level] : -1);
    const bool accept = levels.back() == 4;
    const char connack[] = {0x20, 0x02, 0x00, static_cast<char>(accept ? 0x00 : 0x01)};
    [[maybe_unused]] const ssize_t sent = ::write(fd, connack, sizeof connack);
    if (accept) {
      // Held open until the client leaves.
      readPacket(fd);
      readPacket(fd);
    }
    ::close(fd);
  }
}

// Against an old broker the client goes over to 3.1.1 on the next attempt, without the wait
// of a lost connection (the retry here is longer than the test's bounds) and without saying
// it lost anything; one line says so, and what bounds a message then.
TEST(MqttClient, ABrokerWithoutMqtt5IsSpokenToIn311AtOnceWithOneLine) {
  test_support::TcpListener listener;
  ASSERT_TRUE(listener.listening());
  std::vector<int> levels;
  std::thread broker([&] { oldBroker(listener, levels); });
  MqttClientConfig config;
  config.broker.host = "127.0.0.1";
  config.broker.port = listener.port();
  config.willTopic = "orvane/test/availability";
  config.willPayload = "offline";
  config.firstRetry = 120s;
  std::mutex mutex;
  std::condition_variable logged;
  std::vector<std::string> lines;
  auto opened = MqttClient::open(
      config, [](std::string_view, std::string_view, bool) {},
      [&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
        logged.notify_all();
      });
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<MqttClient>>(opened));
  auto& client = std::get<std::unique_ptr<MqttClient>>(opened);
  client->start();
  {
    std::unique_lock lock(mutex);
    EXPECT_TRUE(logged.wait_for(lock, 30s, [&] {
      return !lines.empty() && lines.back().starts_with("connected to the MQTT broker");
    }));
  }
  client->stop(1000ms);
  broker.join();
  EXPECT_EQ(levels, (std::vector<int>{5, 4}));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("does not speak MQTT 5; using 3.1.1"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("message_size_limit"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace orvane::monitor
