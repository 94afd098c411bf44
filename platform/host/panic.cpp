#include <cstdio>
#include <cstdlib>

#include "backend.h"
#include "board.h"

namespace platform {

void panic(const char* message) {
  std::fprintf(stderr, "%s: %s\n", host::programName().c_str(), message);
  std::exit(2);
}

}  // namespace platform
