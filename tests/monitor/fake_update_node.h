// A stand-in for a node in update mode, for the cases the real session cannot be made to show:
// a node that never answers, answers garbled, refuses at will, or loses its link after a given
// chunk. It keeps the rules a sender must follow (HELLO first, HEADER before DATA, data in
// order in 256-byte chunks, FINISH only once all arrived) and refuses what breaks them, and it
// keeps what it received across connections as a node keeps it in RAM.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tcp_listener.h"
#include "update/frame.h"
#include "update/messages.h"

namespace orvane::monitor::testing_support {

struct FakeUpdateNodeBehaviour {
  update::HelloReply hello;
  // The header it takes (as bytes) and the image it expects to receive whole.
  std::string header;
  std::string image;
  // HEADER refused with this reason.
  std::optional<update::RefusalReason> refuseHeader;
  // Closes the connection once it has taken this many DATA chunks on it, on the first
  // `dropTimes` connections.
  std::optional<unsigned> dropAfterChunks;
  unsigned dropTimes = 1;
  // Answers nothing at all; or nothing once it has dropped a connection.
  bool silent = false;
  bool silentAfterDrop = false;
  // Answers this many DATA frames not at all (a lost reply) before it takes them again.
  unsigned ignoreData = 0;
};

class FakeUpdateNode {
 public:
  explicit FakeUpdateNode(FakeUpdateNodeBehaviour behaviour);
  ~FakeUpdateNode();
  FakeUpdateNode(const FakeUpdateNode&) = delete;
  FakeUpdateNode& operator=(const FakeUpdateNode&) = delete;

  uint16_t port() const { return listener_.port(); }

  // Every frame type it received, in order, over every connection.
  std::vector<update::FrameType> received() const;
  // Every byte it received, frames or not.
  std::string rawBytes() const;
  // What it has written so far, and whether it was asked to start it after a good FINISH.
  std::string written() const;
  bool started() const;
  unsigned connections() const;

 private:
  void serve();
  void serveClient(int fd);

  FakeUpdateNodeBehaviour behaviour_;
  test_support::TcpListener listener_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<update::FrameType> received_;
  std::string raw_;
  std::string written_;
  bool headerTaken_ = false;
  bool finished_ = false;
  bool started_ = false;
  unsigned connections_ = 0;
  unsigned drops_ = 0;
  unsigned ignored_ = 0;
  std::thread thread_;
};

}  // namespace orvane::monitor::testing_support
