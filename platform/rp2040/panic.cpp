#include "backend.h"

// Left where a debugger finds it: `print orvane_panic_message`.
extern "C" {
const char* volatile orvane_panic_message = nullptr;
}

namespace platform {

void panic(const char* message) {
  orvane_panic_message = message;
  __asm volatile("cpsid i" ::: "memory");
  for (;;) {
    __asm volatile("wfi");
  }
}

}  // namespace platform
