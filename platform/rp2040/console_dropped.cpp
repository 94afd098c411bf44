// The console until the USB device runs: nobody can open the port, so output is dropped.
#include "backend.h"

namespace platform::console {

bool isOpen() {
  return false;
}

size_t offer(const uint8_t* /*data*/, size_t /*length*/) {
  return 0;
}

void waitWritable(uint32_t /*maxMs*/) {}

}  // namespace platform::console
