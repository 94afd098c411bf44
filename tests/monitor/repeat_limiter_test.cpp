#include "repeat_limiter.h"

#include <gtest/gtest.h>

namespace orvane::monitor {
namespace {

using namespace std::chrono_literals;
using Clock = RepeatLimiter::Clock;

TEST(RepeatLimiter, TellsAFewOfAKindEachWindowAndCountsTheRestIntoTheNext) {
  RepeatLimiter limiter(60s, 3);
  const Clock::time_point start{};
  std::vector<std::string> told;
  for (int i = 0; i < 1000; ++i) {
    if (auto line = limiter.pass("junk", "junk " + std::to_string(i), start + i * 10ms)) {
      told.push_back(*line);
    }
  }
  EXPECT_EQ(told, (std::vector<std::string>{"junk 0", "junk 1", "junk 2"}));
  // Another kind is not held back by the flood.
  EXPECT_EQ(limiter.pass("real", "a real error", start + 10s), "a real error");
  // The next window's first line says how many were not shown.
  EXPECT_EQ(limiter.pass("junk", "junk again", start + 61s),
            "junk again (997 more lines like it not shown, at most 3 in 60 s)");
  EXPECT_EQ(limiter.pass("junk", "and again", start + 62s), "and again");
}

}  // namespace
}  // namespace orvane::monitor
