// A console whose reader takes bytes only as a test allows: `credit` bytes now, more at
// scheduled times. Waiting for room moves the fake clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace fakes {

struct FakeConsole {
  static constexpr size_t kUnlimited = std::numeric_limits<size_t>::max();

  struct Refill {
    unsigned long atMs;
    size_t bytes;
  };

  bool open = true;
  size_t credit = kUnlimited;
  std::vector<Refill> refills;  // in time order
  unsigned long waitStepMs = 10;

  std::string received;
  unsigned offers = 0;

  static FakeConsole& instance();
  void reset() { *this = FakeConsole{}; }
};

}  // namespace fakes
