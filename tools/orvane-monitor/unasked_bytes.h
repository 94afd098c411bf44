// Bytes a node sent that answer nothing the monitor asked: a late reply, the rest of a read
// that went past a record, a peer that will not stop. They are counted and told in a summary
// now and then, never one line for every read.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::monitor {

class UnaskedBytes {
 public:
  using Clock = std::chrono::steady_clock;

  // `every`: the shortest time between two summaries that are not forced.
  explicit UnaskedBytes(std::chrono::milliseconds every) : every_(every) {}

  // `late`: they came after the wait for a reply had ended, so they are likely that reply.
  void add(std::string_view bytes, bool late);

  bool empty() const { return count_ == 0; }

  // The summary of everything added since the last one, if there is anything and a summary is
  // due (or `force`); what it tells is then forgotten.
  std::optional<std::string> summary(Clock::time_point now, bool force);

 private:
  std::chrono::milliseconds every_;
  std::optional<Clock::time_point> lastSummary_;
  unsigned long long count_ = 0;
  unsigned long long lateCount_ = 0;
  std::string sample_;
};

// A received text with anything unprintable escaped, in double quotes, for a message.
std::string quoted(std::string_view bytes);

}  // namespace orvane::monitor
