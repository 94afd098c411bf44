// How the virtual board waits: an application that only polls an empty port lets the board
// sleep until something needs it, one that does anything else in between is never held, and
// delay() lasts its time while the link goes on.
#include <Arduino.h>
#include <SerialBT.h>
#include <Wire.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "build_profile.h"
#include "tcp_client.h"
#include "test_hooks.h"
#include "virtual_devices.h"

namespace {

using test_support::TcpClient;

using Clock = std::chrono::steady_clock;

double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

class BoardWaits : public testing::Test {
 protected:
  void SetUp() override {
    static virtual_board::VirtualDevices devices(orvane::kBuildProfiles[BOARD_TEST_IMAGE_INDEX]);
    host::test::startBoard(devices);
    setup();
    delay(50);  // the radio up
    host::test::takeConsole();
  }
};

TEST_F(BoardWaits, AnApplicationThatOnlyPollsSleepsUntilTheClientSends) {
  TcpClient client(host::test::port());
  ASSERT_TRUE(client.connected());
  host::test::runUntilIdle();  // the client is taken
  std::thread sender([&client] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.send("2");
  });
  const double processorBefore = processorSeconds();
  const auto start = Clock::now();
  long polls = 0;
  while (SerialBT.available() == 0) ++polls;
  const double waited = std::chrono::duration<double>(Clock::now() - start).count();
  const double used = processorSeconds() - processorBefore;
  sender.join();
  EXPECT_GE(waited, 0.25);
  EXPECT_LT(polls, 100) << "the board woke while nothing happened";
  EXPECT_LT(used, 0.05) << "the board spun while waiting";
  EXPECT_EQ(SerialBT.read(), '2');
}

TEST_F(BoardWaits, AnApplicationDoingWorkOfItsOwnBetweenPollsIsNeverHeld) {
  // Each kind of call the application may make between polls keeps the board from sleeping:
  // with nothing arriving, the polls must come back at once.
  struct Work {
    const char* name;
    void (*run)();
  };
  const Work kinds[] = {
      {"millis", [] { (void)millis(); }},
      {"micros", [] { (void)micros(); }},
      {"digitalRead", [] { (void)digitalRead(2); }},
      {"console print", [] { Serial.print('x'); }},
      {"I2C transaction",
       [] {
         const orvane::BuildProfile& board = orvane::kBuildProfiles[BOARD_TEST_IMAGE_INDEX];
         TwoWire& bus = board.i2cController == 0 ? Wire : Wire1;  // the one setup() started
         bus.beginTransmission(board.sensorAddress);
         (void)bus.endTransmission();
       }},
  };
  for (const Work& work : kinds) {
    SCOPED_TRACE(work.name);
    const auto start = Clock::now();
    for (int i = 0; i < 1000; ++i) {
      EXPECT_EQ(SerialBT.available(), 0);
      work.run();
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(500));
  }
}

TEST_F(BoardWaits, DelayLastsItsTimeAndTheLinkGoesOnMeanwhile) {
  TcpClient client(host::test::port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("246"));
  const unsigned long before = millis();
  const auto start = Clock::now();
  delay(100);
  EXPECT_GE(millis() - before, 100u);
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(300));
  // The bytes arrived during the delay, as the chip's interrupt would have taken them.
  EXPECT_EQ(SerialBT.available(), 3);
}

}  // namespace
