/*
 * Routes a platform panic into the host's start-up failure path, message unchanged.
 */
#include "backend.h"
#include "board.h"

namespace platform {

void panic(const char* message) {
  host::failStart(message);
}

}  // namespace platform
