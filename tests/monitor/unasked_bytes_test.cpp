/*
 * Checks how bytes that arrive without a request are gathered and reported as one log line. add
 * collects bytes along with whether they came after a reply wait had ended, and summary turns them
 * into text and starts afresh. The caller passes in the time, so the tests step the clock without
 * sleeping.
 */
#include "unasked_bytes.h"

#include <gtest/gtest.h>

namespace orvane::monitor {
namespace {

using namespace std::chrono_literals;

const UnaskedBytes::Clock::time_point kStart{};

TEST(UnaskedBytes, ASummaryCountsEverythingAndQuotesTheStart) {
  UnaskedBytes unasked(10s);
  EXPECT_EQ(unasked.summary(kStart, true), std::nullopt);
  unasked.add("#!", false);
  EXPECT_EQ(unasked.summary(kStart, false), "ignored 2 bytes sent without a request: \"#!\"");
  EXPECT_TRUE(unasked.empty());
  // Thousands of bytes are one line that shows no more than a record's worth of them.
  for (int i = 0; i < 1000; ++i) unasked.add("0123456789\n", false);
  // 1000 times 11 bytes gives 11000, while the quote stops after 31 raw bytes, counted before a
  // newline is written as \x0a.
  EXPECT_EQ(unasked.summary(kStart + 10s, false),
            "ignored 11000 bytes sent without a request, beginning "
            "\"0123456789\\x0a0123456789\\x0a012345678\"");
}

TEST(UnaskedBytes, SummariesAreRateLimitedUnlessForced) {
  UnaskedBytes unasked(10s);
  unasked.add("a", false);
  ASSERT_TRUE(unasked.summary(kStart, false));
  unasked.add("b", false);
  // A summary held back loses nothing: "b" is kept and reported with "c" once the full 10 s have
  // passed.
  EXPECT_EQ(unasked.summary(kStart + 9s, false), std::nullopt);
  unasked.add("c", false);
  EXPECT_EQ(unasked.summary(kStart + 10s, false), "ignored 2 bytes sent without a request: \"bc\"");
  unasked.add("d", false);
  EXPECT_EQ(unasked.summary(kStart + 11s, true), "ignored 1 byte sent without a request: \"d\"");
}

TEST(UnaskedBytes, ALateReplyIsCalledLate) {
  UnaskedBytes unasked(10s);
  unasked.add("21.5,45.0,1013,0,0,0", true);
  EXPECT_EQ(unasked.summary(kStart, false),
            "ignored 20 bytes that came after the wait for a reply had ended: "
            "\"21.5,45.0,1013,0,0,0\"");
  unasked.add("x", false);
  // The 20 late bytes join the single "x", so the line gives the total of 21 and names the late
  // share separately.
  unasked.add("21.5,45.0,1013,0,0,0", true);
  EXPECT_EQ(unasked.summary(kStart, true),
            "ignored 21 bytes sent without a request (20 of them after a wait for a reply had "
            "ended): \"x21.5,45.0,1013,0,0,0\"");
}

}  // namespace
}  // namespace orvane::monitor
