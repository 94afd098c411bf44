// Lines that can repeat without end (a junk command, a node that does not answer): told a few
// times, then counted, the count told with the next that goes out. A flood of them must not
// push real errors past the journal's rate limit.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace orvane::monitor {

class RepeatLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr std::chrono::seconds kDefaultWindow{60};
  static constexpr size_t kDefaultBurst = 5;

  // At most `burst` lines of one kind in each `window`.
  explicit RepeatLimiter(Clock::duration window = kDefaultWindow, size_t burst = kDefaultBurst)
      : window_(window), burst_(burst) {}

  // LINE as it is to be told, with what was held back before it, or nothing when it is held
  // back too. Lines of one `kind` count together.
  std::optional<std::string> pass(const std::string& kind, const std::string& line,
                                  Clock::time_point now);

 private:
  struct Kind {
    Clock::time_point windowStart;
    size_t told = 0;
    size_t heldBack = 0;
  };
  const Clock::duration window_;
  const size_t burst_;
  std::map<std::string, Kind> kinds_;
};

}  // namespace orvane::monitor
