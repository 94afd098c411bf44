// The server in this process, so that the sanitizer build sees its threads: the routes, the
// request checks, a live stream, and a stop while streams are open.
#include "web/web_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "web/node_store.h"

namespace orvane::monitor {
namespace {

class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(store_.add({"shed", "Shed", "tcp://127.0.0.1:1", 1.0}, {}));
    WebSettings settings;
    settings.port = 0;
    auto started = WebServer::start(settings, store_);
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<WebServer>>(started))
        << std::get<std::string>(started);
    server_ = std::move(std::get<std::unique_ptr<WebServer>>(started));
    const std::string url = server_->url();  // http://127.0.0.1:PORT/
    port_ = std::stoi(url.substr(url.rfind(':') + 1));
  }
  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10, 0);
    return c;
  }

  NodeStore store_{10};
  std::unique_ptr<WebServer> server_;
  int port_ = 0;
};

TEST_F(WebServerTest, ServesThePageTheStateAndTheMetricsToItsOwnHostOnly) {
  httplib::Client c = client();
  auto page = c.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body.find("@SWITCH_TOKEN@"), std::string::npos);
  auto metrics = c.Get("/metrics");
  ASSERT_TRUE(metrics);
  EXPECT_EQ(metrics->get_header_value("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(metrics->body.find("orvane_node_up{node=\"shed\"} 0"), std::string::npos);
  auto state = c.Get("/api/state");
  ASSERT_TRUE(state);
  EXPECT_NE(state->body.find("\"name\":\"Shed\""), std::string::npos);
  auto foreign = c.Get("/", {{"Host", "evil.example"}});
  ASSERT_TRUE(foreign);
  EXPECT_EQ(foreign->status, 421);
  auto noToken =
      c.Post("/api/switch", R"({"node":"shed","output":1,"on":true})", "application/json");
  ASSERT_TRUE(noToken);
  EXPECT_EQ(noToken->status, 403);
  EXPECT_TRUE(store_.takeSwitches(0).empty());
}

TEST_F(WebServerTest, AStreamGetsTheStateAtOnceAndAgainOnAChange) {
  std::mutex mutex;
  std::string received;
  std::atomic<size_t> states{0};
  std::thread reader([&] {
    httplib::Client c = client();
    c.Get("/api/events", [&](const char* data, size_t length) {
      std::lock_guard lock(mutex);
      received.append(data, length);
      size_t count = 0;
      for (size_t at = received.find("event: state"); at != std::string::npos;
           at = received.find("event: state", at + 1)) {
        ++count;
      }
      states = count;
      return count < 2;
    });
  });
  Reading reading{};
  reading.layout = RecordLayout::FixedFieldsWithOutputs;
  reading.sensor = true;
  reading.temperatureC = Quantity{21.5, 1, false};
  // A reading now and then until the stream has shown a change, however late it started.
  for (int i = 0; i < 500 && states < 2; ++i) {
    store_.answered(0, reading, WallClock::now(), {});
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  std::lock_guard lock(mutex);
  EXPECT_EQ(received.rfind("retry: ", 0), 0u) << received;
  EXPECT_NE(received.find("\"temperature_c\":21.5"), std::string::npos) << received;
}

TEST_F(WebServerTest, StopsWhileStreamsAreOpen) {
  std::vector<std::thread> readers;
  std::atomic<int> started{0};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      httplib::Client c = client();
      c.Get("/api/events", [&](const char*, size_t) {
        ++started;
        return true;
      });
    });
  }
  for (int i = 0; i < 500 && started < 4; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(started, 4);
  server_->stop();
  for (std::thread& reader : readers) reader.join();
}

}  // namespace
}  // namespace orvane::monitor
