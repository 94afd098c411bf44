// The platform's console rule (platform/common) writes through whichever sink the board was
// given: standard output in a node, memory in a test.
#include "backend.h"
#include "board.h"

namespace platform::console {

bool isOpen() {
  host::noteApplicationActivity();
  return host::boardConsole().isOpen();
}

size_t offer(const uint8_t* data, size_t length) {
  return host::boardConsole().offer(data, length);
}

void waitWritable(uint32_t maxMs) {
  host::boardConsole().waitWritable(maxMs);
}

}  // namespace platform::console
