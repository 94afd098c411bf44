// Clients that come and go at the worst moments, on the virtual board in this process, where
// the order of events is exactly what the test says. Built with the Orvane image (the link
// is the same for both); each test runs in a process of its own.
#include <Arduino.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "build_profile.h"
#include "test_hooks.h"

namespace {

// A loopback client of the node's link that can leave in either way a peer can.
class Client {
 public:
  Client() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(host::test::port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  }
  ~Client() { leave(false); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(const std::string& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }

  // An orderly close, or with `reset` a connection reset (SO_LINGER 0).
  void leave(bool reset) {
    if (fd_ < 0) return;
    if (reset) {
      const linger abort{1, 0};
      setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    close(fd_);
    fd_ = -1;
  }

  // Everything the node has sent so far; `closed` tells whether it also ended the connection.
  std::string received(bool& closed) {
    std::string text;
    closed = false;
    pollfd in{fd_, POLLIN, 0};
    while (poll(&in, 1, 100) > 0) {
      char chunk[256];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
      if (n <= 0) {
        closed = true;
        break;
      }
      text.append(chunk, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  int fd_ = -1;
};

class ClientTurnover : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    host::test::startBoard();
    setup();
    delay(50);  // the radio up and the sensor's first conversion
    // The record every "1" gets here: the air is constant and the outputs stay off.
    Client first;
    first.send("1");
    host::test::runUntilIdle();
    bool closed = false;
    record = first.received(closed);
    ASSERT_FALSE(record.empty());
    first.leave(false);
    host::test::runUntilIdle();
    host::test::takeConsole();
  }

  std::string record;
};

std::string howItLeaves(const testing::TestParamInfo<bool>& info) {
  return info.param ? "Reset" : "Closed";
}

// The one that leaves asks for a record and is gone before the node reads its "1"; the
// newcomer dials in at that moment. The node still handles the "1" (echo and console copy),
// but the record must not go to the newcomer, which asked for one record only.
TEST_P(ClientTurnover, ANewcomerIsNotSentTheReplyOwedToOneThatLeft) {
  Client leaving;
  host::test::runUntilIdle();
  leaving.send("1");
  leaving.leave(GetParam());
  Client newcomer;
  newcomer.send("1");
  host::test::runUntilIdle();
  bool closed = false;
  EXPECT_EQ(newcomer.received(closed), record);
  EXPECT_FALSE(closed);
  const std::string handled = "1\r\n" + record + "\r\n";
  EXPECT_EQ(host::test::takeConsole(), handled + handled) << "both requests are handled";
}

// Both dial in before the node looks; the first has already asked and left by then. It is
// finished first, and the second is served rather than turned away as a second client.
TEST_P(ClientTurnover, OneDiallingInBehindAClientThatAlreadyLeftIsServed) {
  Client leaving;
  leaving.send("1");
  leaving.leave(GetParam());
  Client next;
  next.send("21");
  host::test::runUntilIdle();
  bool closed = false;
  const std::string received = next.received(closed);
  EXPECT_FALSE(closed) << "turned away";
  EXPECT_EQ(received.size(), record.size());
  EXPECT_EQ(digitalRead(orvane::kBuildProfiles[0].outputPins[0]), HIGH);
}

INSTANTIATE_TEST_SUITE_P(ThenANewcomer, ClientTurnover, testing::Bool(), howItLeaves);

}  // namespace
