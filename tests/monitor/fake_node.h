// A stand-in node for the monitor's own tests: answers "1" with a record of either layout,
// keeps the three outputs that "2" to "7" switch, and can misbehave on purpose.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tcp_listener.h"

namespace orvane::monitor::testing_support {

struct FakeNodeBehaviour {
  // The fixed layout's fields before the outputs ("23.5,45.2,1013"), to which the fake adds
  // its output levels; or a whole run-together record ("23.545.2101325.0").
  std::string readings{};
  bool withOutputs = true;
  // The reply is sent in pieces cut at these offsets, this long apart.
  std::vector<size_t> splitAt{};
  std::chrono::milliseconds pause{0};
  // How many requests at the start go unanswered.
  int ignoreFirst = 0;
  // Closes every client as soon as it is accepted, as a node that serves somebody else.
  bool dropClients = false;

  // Hostile or broken peers.
  // The first reply comes this late (a node held up, e.g. by a console nobody reads).
  std::chrono::milliseconds firstReplyDelay{0};
  // Sent right after every record, in the same write.
  std::string trailing{};
  // Sent over and over, unasked (every `streamPause`; 0: as fast as the client takes it):
  // from the moment a client is accepted, answering nothing; or, with `streamAfterReply`, once
  // the first request of the connection has been answered.
  std::string stream{};
  std::chrono::milliseconds streamPause{0};
  bool streamAfterReply = false;
  // On this many connections at the start, a "1" closes the connection instead of being
  // answered.
  int closeOnRequestFirst = 0;
  // This many switch bytes at the start are taken but not carried out.
  int ignoreSwitchesFirst = 0;
};

class FakeNode {
 public:
  // Listens on 127.0.0.1:port (0: any free port), one client at a time.
  static std::unique_ptr<FakeNode> onTcp(FakeNodeBehaviour behaviour, uint16_t port = 0);
  // Serves the master side of a new pseudo-terminal; the monitor opens `devicePath()`.
  static std::unique_ptr<FakeNode> onPty(FakeNodeBehaviour behaviour);

  ~FakeNode();
  FakeNode(const FakeNode&) = delete;
  FakeNode& operator=(const FakeNode&) = delete;

  uint16_t port() const { return port_; }
  const std::string& devicePath() const { return devicePath_; }

  // Every byte received, across clients.
  std::string received();
  // When each "1" was received, across clients.
  std::vector<std::chrono::steady_clock::time_point> requestTimes();
  // Waits until `received()` has at least `count` bytes.
  bool waitForReceived(size_t count, std::chrono::milliseconds timeout);
  int accepted();
  // The most bytes that were ever waiting for a reply at once on one connection: bytes
  // received since the last record was sent. Like the node, the fake holds no more than 31 of
  // them and drops the rest; `dropped()` counts those.
  size_t mostUnanswered();
  size_t dropped();
  // The output levels the fake holds now.
  std::array<bool, 3> outputs();
  // Closes the listener and any client, as a node that is switched off.
  void stop();

 private:
  explicit FakeNode(FakeNodeBehaviour behaviour);
  void serve();
  void handle(int fd, char byte);
  void closeClient();
  void stream();
  bool onTcp() const { return listener_ != nullptr; }

  FakeNodeBehaviour behaviour_;
  std::unique_ptr<test_support::TcpListener> listener_;
  int clientFd_ = -1;
  int ptySlaveFd_ = -1;
  int wake_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::string devicePath_;
  std::array<bool, 3> outputs_{};
  int requests_ = 0;
  int switches_ = 0;
  bool firstReplySent_ = false;
  bool streaming_ = false;
  size_t unanswered_ = 0;
  size_t mostUnanswered_ = 0;
  size_t dropped_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string received_;
  std::vector<std::chrono::steady_clock::time_point> requestTimes_;
  int accepted_ = 0;
  std::thread thread_;
};

}  // namespace orvane::monitor::testing_support
