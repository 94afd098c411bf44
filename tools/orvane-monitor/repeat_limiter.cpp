#include "repeat_limiter.h"

namespace orvane::monitor {

std::optional<std::string> RepeatLimiter::pass(const std::string& kind, const std::string& line,
                                               Clock::time_point now) {
  auto [it, fresh] = kinds_.try_emplace(kind, Kind{now});
  Kind& seen = it->second;
  if (!fresh && now - seen.windowStart >= window_) {
    seen.windowStart = now;
    seen.told = 0;
  }
  if (seen.told >= burst_) {
    ++seen.heldBack;
    return std::nullopt;
  }
  ++seen.told;
  if (seen.heldBack == 0) return line;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(window_).count();
  std::string told = line + " (" + std::to_string(seen.heldBack) +
                     (seen.heldBack == 1 ? " more line" : " more lines") +
                     " like it not shown, at most " + std::to_string(burst_) + " in " +
                     std::to_string(seconds) + " s)";
  seen.heldBack = 0;
  return told;
}

}  // namespace orvane::monitor
