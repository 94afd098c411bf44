/*
 * Checks how ConsoleWriter sends text to a reader that is slow, absent or stops taking bytes. A
 * fake console limits how many bytes it accepts, and a fake clock lets the tests measure waiting
 * without real delay. The writer waits while bytes still get through, gives up after a second
 * without progress, and then drops output until the reader takes bytes again.
 */
#include "console_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "fake_clock.h"
#include "fake_console.h"

namespace {

using fakes::FakeConsole;
using platform::ConsoleWriter;

class ConsoleWriterTest : public testing::Test {
 protected:
  // The console is a single shared instance and the clock is global, so state from an earlier test
  // would leak into the next one without these resets.
  void SetUp() override {
    fakes::clock::reset();
    console().reset();
  }
  static FakeConsole& console() { return FakeConsole::instance(); }

  size_t write(const std::string& text) {
    return writer.write(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  }

  ConsoleWriter writer;
};

TEST_F(ConsoleWriterTest, ClosedPortDropsAtOnce) {
  console().open = false;
  // The full length is reported even though nothing was sent; the return value does not tell a
  // caller that output was dropped.
  EXPECT_EQ(write("23.5,45.2,1013,1,0,1\r\n"), 22u);
  EXPECT_EQ(console().offers, 0u);
  EXPECT_EQ(fakes::clock::now(), 0u);
}

TEST_F(ConsoleWriterTest, SlowReaderGetsEveryByteInOrder) {
  console().credit = 0;
  // One byte becomes possible every 10 ms, so no gap comes near the one-second limit and the 18
  // bytes fit well within the 90 refills.
  for (unsigned long t = 10; t <= 900; t += 10) console().refills.push_back({t, 1});
  const std::string line = "23.545.2101325.0\r\n";
  EXPECT_EQ(write(line), line.size());
  EXPECT_EQ(console().received, line);
  EXPECT_FALSE(writer.stalled());
}

TEST_F(ConsoleWriterTest, GivesUpOneSecondAfterLastProgressThenDropsAtOnce) {
  console().credit = 0;
  EXPECT_EQ(write("1\r\n"), 3u);
  EXPECT_TRUE(writer.stalled());
  EXPECT_GE(fakes::clock::now(), 1000u);
  // Fake time moves in steps of waitStepMs, so the give-up may come late by less than one step.
  EXPECT_LT(fakes::clock::now(), 1000u + console().waitStepMs);

  const unsigned long gaveUpAt = fakes::clock::now();
  const unsigned offersBefore = console().offers;
  EXPECT_EQ(write("2\r\n"), 3u);
  EXPECT_EQ(fakes::clock::now(), gaveUpAt);       // no waiting once stalled
  EXPECT_EQ(console().offers, offersBefore + 1);  // a single try
  EXPECT_TRUE(console().received.empty());
}

TEST_F(ConsoleWriterTest, ProgressRestartsTheSecond) {
  console().credit = 0;
  // The byte taken at 900 ms starts a new second, so the writer gives up at 1900 ms and not at
  // 1000.
  console().refills = {{900, 1}};
  write("abc");
  EXPECT_EQ(console().received, "a");
  EXPECT_GE(fakes::clock::now(), 1900u);
  EXPECT_LT(fakes::clock::now(), 1900u + console().waitStepMs);
  EXPECT_TRUE(writer.stalled());
}

TEST_F(ConsoleWriterTest, ComesBackWhenTheReaderTakesBytesAgain) {
  console().credit = 0;
  write("lost\r\n");
  ASSERT_TRUE(writer.stalled());
  write("also lost\r\n");

  console().credit = FakeConsole::kUnlimited;
  EXPECT_EQ(write("1\r\n"), 3u);
  EXPECT_FALSE(writer.stalled());
  // Neither lost line appears later, and no extra line end comes first, because the reader never
  // got part of a line.
  EXPECT_EQ(console().received, "1\r\n");
}

// After a give-up the fragment the reader got is ended before other output follows, unless
// what follows is itself the line end.
TEST_F(ConsoleWriterTest, CutLineIsEndedBeforeTheNextOutput) {
  struct Case {
    const char* cut;
    size_t creditBeforeStall;
    const char* next;
    const char* expected;
  };
  // In the first row the reader gets "23." before the stall, so "\r\n" goes out ahead of "1\r\n".
  // In the second, the next output is itself the line end, and a further one would leave an empty
  // line.
  const Case cases[] = {
      {"23.5,45.2,1013,1,0,1\r\n", 3, "1\r\n", "23.\r\n1\r\n"},
      {"abc", 2, "\r\n", "ab\r\n"},
      {"abc\r\n", 3, "2\r\n", "abc\r\n2\r\n"},  // only the line end was lost
      {"abc\r\n", 0, "2\r\n", "2\r\n"},         // nothing of the line arrived
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cut);
    // The framework calls SetUp once per test, not per row, so each row resets the fakes and takes
    // a new writer without the previous row's state.
    SetUp();
    writer = ConsoleWriter{};
    console().credit = c.creditBeforeStall;
    write(c.cut);
    ASSERT_TRUE(writer.stalled());
    console().credit = FakeConsole::kUnlimited;
    write(c.next);
    EXPECT_EQ(console().received, c.expected);
    EXPECT_FALSE(writer.stalled());
  }
}

}  // namespace
