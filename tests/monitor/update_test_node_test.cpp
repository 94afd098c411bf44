// `orvane-monitor --update` against the node's real update session (the core's test node, with
// its strict fake flash and its signature check), the monitor and the node each a process of
// its own: the flash afterwards holds the image exactly, a refusal is told in words with its
// status, and a link cut mid-transfer is resumed where the node is.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <thread>

#include "child_process.h"
#include "tcp_client.h"
#include "tcp_listener.h"

namespace orvane::monitor::testing_support {
namespace {

using namespace std::chrono_literals;
using Stream = ChildProcess::Stream;

constexpr uint32_t kSlotB = 0x100000;
constexpr uint32_t kImageInSlot = 0x1000;

std::string temp(const std::string& name) {
  return ::testing::TempDir() + "update_test_node_" + std::to_string(::getpid()) + "_" + name;
}

std::string imageBytes(size_t size, uint8_t salt) {
  std::string image(size, '\0');
  for (size_t i = 0; i < size; ++i) image[i] = static_cast<char>((i * 13 + i / 256 + salt) & 0xff);
  return image;
}

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool run(const std::vector<std::string>& argv) {
  ChildProcess child(argv);
  return child.wait(20s) == 0;
}

// A signed update file of `version` for `board`, slot B's image `imageB`, and the key the test
// node trusts (seed 1) written once.
struct Files {
  std::string key = temp("key.pub");
  std::string flash = temp("flash.bin");
  std::string update = temp("x.update");
  std::string imageA = temp("a.bin");
  std::string imageB = temp("b.bin");
  ~Files() {
    for (const std::string* path : {&key, &flash, &update, &imageA, &imageB}) {
      ::unlink(path->c_str());
    }
  }
};

void makeUpdate(const Files& files, const std::string& imageB, const std::string& version,
                const std::string& seed = "1", const std::string& board = "pico_w") {
  writeFile(files.imageA, imageBytes(imageB.size(), 7));
  writeFile(files.imageB, imageB);
  ASSERT_TRUE(run({ORVANE_UPDATE_TEST_SIGN, "public-key", "--seed", "1", "--out", files.key}));
  ASSERT_TRUE(
      run({ORVANE_UPDATE_TEST_SIGN, "update", "--seed", seed, "--version", version, "--board",
           board, "--slot-a", files.imageA, "--slot-b", files.imageB, "--out", files.update}));
}

struct TestNode {
  explicit TestNode(const Files& files)
      : process({ORVANE_UPDATE_TEST_NODE, "--public-key", files.key, "--version", "1.0.0",
                 "--flash", files.flash}) {
    const auto line = process.waitForLineContaining(Stream::Out, "listening on 127.0.0.1:", 10s);
    if (line) port = static_cast<uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
  }
  // Ends it, which saves its flash.
  void stop() {
    process.signal(SIGTERM);
    process.wait(10s);
  }
  ChildProcess process;
  uint16_t port = 0;
};

// Passes bytes both ways between the monitor and the node; the first connection is cut once
// `cutAfter` bytes have gone to the node, as a radio link that drops.
class CuttingRelay {
 public:
  CuttingRelay(uint16_t nodePort, size_t cutAfter)
      : nodePort_(nodePort), cutAfter_(cutAfter), thread_([this] { serve(); }) {}
  ~CuttingRelay() {
    stop_ = true;
    thread_.join();
  }
  uint16_t port() const { return listener_.port(); }
  unsigned connections() const { return connections_; }

 private:
  void serve() {
    while (!stop_) {
      const int client = listener_.accept(50);
      if (client < 0) continue;
      test_support::TcpClient node(nodePort_);
      relay(client, node.fd(), connections_++ == 0 ? cutAfter_ : SIZE_MAX);
      ::close(client);
    }
  }
  void relay(int client, int node, size_t limit) {
    size_t toNode = 0;
    while (!stop_) {
      pollfd both[2] = {{client, POLLIN, 0}, {node, POLLIN, 0}};
      if (::poll(both, 2, 50) <= 0) continue;
      for (int side = 0; side < 2; ++side) {
        if (!(both[side].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char bytes[4096];
        const ssize_t got = ::read(both[side].fd, bytes, sizeof bytes);
        if (got <= 0) return;
        size_t passed = static_cast<size_t>(got);
        if (side == 0) passed = std::min(passed, limit - toNode);
        if (::send(both[1 - side].fd, bytes, passed, MSG_NOSIGNAL) < 0) return;
        if (side == 0 && (toNode += passed) >= limit) return;
      }
    }
  }

  test_support::TcpListener listener_;
  const uint16_t nodePort_;
  const size_t cutAfter_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> connections_{0};
  std::thread thread_;
};

std::string link(uint16_t port) {
  return "tcp://127.0.0.1:" + std::to_string(port);
}

TEST(UpdateAgainstTheTestNode, TheFlashHoldsTheImageExactlyAndTheNodeStartsIt) {
  const Files files;
  const std::string image = imageBytes(50 * 256 + 77, 3);
  makeUpdate(files, image, "1.1.0");
  TestNode node(files);
  ASSERT_NE(node.port, 0);
  ChildProcess monitor({ORVANE_MONITOR_PATH, "--update", files.update, link(node.port)});
  EXPECT_EQ(monitor.wait(30s), 0);
  EXPECT_TRUE(
      node.process.waitForLineContaining(Stream::Out, "restarted: slot B version 1.1.0", 10s));
  node.stop();
  const std::string flash = readFile(files.flash);
  ASSERT_GE(flash.size(), kSlotB + kImageInSlot + image.size());
  EXPECT_EQ(flash.substr(kSlotB + kImageInSlot, image.size()), image);
  for (const std::string& line : node.process.lines(Stream::Err)) {
    EXPECT_EQ(line.find("flash fault"), std::string::npos) << line;
  }
}

TEST(UpdateAgainstTheTestNode, ARefusedImageIsToldInWordsAndNothingIsWritten) {
  const struct {
    std::string version;
    std::string seed;
    std::string board;
    std::string says;
  } cases[] = {
      {"1.0.0", "1", "pico_w", "the node refused the image: the image is not newer"},
      {"0.9.0", "1", "pico_w", "the node refused the image: the image is not newer"},
      {"1.1.0", "2", "pico_w", "the node refused the image: bad signature"},
      {"1.1.0", "1", "pico", "refused here: the image is for the board pico"},
  };
  for (const auto& c : cases) {
    const Files files;
    makeUpdate(files, imageBytes(3000, 5), c.version, c.seed, c.board);
    TestNode node(files);
    ASSERT_NE(node.port, 0);
    ChildProcess monitor({ORVANE_MONITOR_PATH, "--update", files.update, link(node.port)});
    EXPECT_EQ(monitor.wait(30s), 4) << c.says;
    EXPECT_TRUE(monitor.waitForLineContaining(Stream::Err, c.says, 0ms)) << c.says;
    // Taken out of update mode at once, not left to time out.
    EXPECT_TRUE(node.process.waitForLineContaining(Stream::Out, "session ended: left", 5s))
        << c.says;
    node.stop();
    const std::string flash = readFile(files.flash);
    ASSERT_GE(flash.size(), kSlotB + kImageInSlot);
    EXPECT_EQ(flash.substr(kSlotB, kImageInSlot), std::string(kImageInSlot, '\xff')) << c.says;
  }
}

TEST(UpdateAgainstTheTestNode, ALinkCutMidTransferResumesWhereTheNodeIs) {
  const Files files;
  const std::string image = imageBytes(40 * 256 + 3, 9);
  makeUpdate(files, image, "1.1.0");
  TestNode node(files);
  ASSERT_NE(node.port, 0);
  // HELLO, HEADER and about 15 chunks, then the cut, inside a frame.
  CuttingRelay relay(node.port, 20 + 164 + 15 * 268 + 100);
  ChildProcess monitor({ORVANE_MONITOR_PATH, "--update", files.update, link(relay.port())});
  EXPECT_EQ(monitor.wait(60s), 0);
  EXPECT_TRUE(monitor.waitForLineContaining(Stream::Err, "the link was lost", 0ms));
  EXPECT_TRUE(monitor.waitForLineContaining(Stream::Err, "bytes of this image; going on", 0ms));
  EXPECT_EQ(relay.connections(), 2u);
  EXPECT_TRUE(
      node.process.waitForLineContaining(Stream::Out, "restarted: slot B version 1.1.0", 10s));
  node.stop();
  const std::string flash = readFile(files.flash);
  ASSERT_GE(flash.size(), kSlotB + kImageInSlot + image.size());
  EXPECT_EQ(flash.substr(kSlotB + kImageInSlot, image.size()), image);
}

}  // namespace
}  // namespace orvane::monitor::testing_support
