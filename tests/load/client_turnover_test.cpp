// Clients that come and go at the worst moments, on the virtual board in this process, where
// the order of events is exactly what the test says. Built with the first board's image (the
// link is the same for all); each test runs in a process of its own.
#include <Arduino.h>
#include <gtest/gtest.h>

#include <string>

#include "build_profile.h"
#include "tcp_client.h"
#include "test_hooks.h"
#include "virtual_devices.h"

namespace {

using test_support::TcpClient;

// A client of the node's link sending each write at once.
constexpr TcpClient::Options kTerminal{.noDelay = true};

// Either way a peer can leave: an orderly close, or with `reset` a connection reset.
void leave(TcpClient& client, bool reset) {
  if (reset) {
    client.reset();
  } else {
    client.close();
  }
}

// Everything the node has sent so far (each byte within 100 ms of the one before).
std::string received(TcpClient& client) {
  return client.receive(100, 100);
}

class ClientTurnover : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    static virtual_board::VirtualDevices devices(orvane::kBuildProfiles[0]);
    host::test::startBoard(devices);
    setup();
    delay(50);  // the radio up and the sensor's first conversion
    // The record every "1" gets here: the air is constant and the outputs stay off.
    TcpClient first(host::test::port(), kTerminal);
    ASSERT_TRUE(first.send("1"));
    host::test::runUntilIdle();
    record = received(first);
    ASSERT_FALSE(record.empty());
    leave(first, false);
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
  TcpClient leaving(host::test::port(), kTerminal);
  host::test::runUntilIdle();
  ASSERT_TRUE(leaving.send("1"));
  leave(leaving, GetParam());
  TcpClient newcomer(host::test::port(), kTerminal);
  ASSERT_TRUE(newcomer.send("1"));
  host::test::runUntilIdle();
  EXPECT_EQ(received(newcomer), record);
  EXPECT_FALSE(newcomer.sawClose());
  const std::string handled = "1\r\n" + record + "\r\n";
  EXPECT_EQ(host::test::takeConsole(), handled + handled) << "both requests are handled";
}

// Both dial in before the node looks; the first has already asked and left by then. It is
// finished first, and the second is served rather than turned away as a second client.
TEST_P(ClientTurnover, OneDiallingInBehindAClientThatAlreadyLeftIsServed) {
  TcpClient leaving(host::test::port(), kTerminal);
  ASSERT_TRUE(leaving.send("1"));
  leave(leaving, GetParam());
  TcpClient next(host::test::port(), kTerminal);
  ASSERT_TRUE(next.send("21"));
  host::test::runUntilIdle();
  const std::string reply = received(next);
  EXPECT_FALSE(next.sawClose()) << "turned away";
  EXPECT_EQ(reply.size(), record.size());
  EXPECT_EQ(digitalRead(orvane::kBuildProfiles[0].outputPins[0]), HIGH);
}

INSTANTIATE_TEST_SUITE_P(ThenANewcomer, ClientTurnover, testing::Bool(), howItLeaves);

}  // namespace
