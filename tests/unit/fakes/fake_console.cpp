/*
 * Plays the platform console with a reader of limited appetite: offer() takes as many bytes as the
 * credit allows, and waitWritable() moves the fake clock so that scheduled refills fall due by a
 * later offer().
 */
#include "fake_console.h"

#include <algorithm>

#include "backend.h"
#include "fake_clock.h"

namespace fakes {

FakeConsole& FakeConsole::instance() {
  static FakeConsole console;
  return console;
}

}  // namespace fakes

namespace platform::console {

using fakes::FakeConsole;

bool isOpen() {
  return FakeConsole::instance().open;
}

size_t offer(const uint8_t* data, size_t length) {
  FakeConsole& console = FakeConsole::instance();
  ++console.offers;
  auto& refills = console.refills;
  while (!refills.empty() && refills.front().atMs <= fakes::clock::now()) {
    // kUnlimited is the largest size_t, so adding to it would wrap round to a small credit.
    if (console.credit != FakeConsole::kUnlimited) console.credit += refills.front().bytes;
    refills.erase(refills.begin());
  }
  const size_t taken = std::min(length, console.credit);
  if (console.credit != FakeConsole::kUnlimited) console.credit -= taken;
  console.received.append(reinterpret_cast<const char*>(data), taken);
  return taken;
}

void waitWritable(uint32_t maxMs) {
  fakes::clock::advance(std::min<unsigned long>(maxMs, FakeConsole::instance().waitStepMs));
}

}  // namespace platform::console
