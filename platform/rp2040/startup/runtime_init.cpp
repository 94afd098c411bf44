// What runs between the reset vector and main: memory, clocks, and C++ static initialisation.
#include <cstdint>
#include <cstring>

#include "backend.h"
#include "chip_watchdog.h"
#include "clock_tree.h"
#include "idle.h"
#include "peripheral_reset.h"
#include "registers/m0plus.h"

// From the linker script.
extern "C" {
extern const uint32_t orvane_vector_table[];
extern uint32_t __data_start[];
extern uint32_t __data_end[];
extern const uint32_t __data_load[];
extern uint32_t __bss_start[];
extern uint32_t __bss_end[];
using Initialiser = void (*)();
extern const Initialiser __preinit_array_start[];
extern const Initialiser __preinit_array_end[];
extern const Initialiser __init_array_start[];
extern const Initialiser __init_array_end[];
}

namespace {

using namespace platform::rp2040;

void runInitialisers(const Initialiser* first, const Initialiser* last) {
  for (const Initialiser* it = first; it != last; ++it) (*it)();
}

}  // namespace

extern "C" void orvane_runtime_init() {
  // The boot stage sets this too; a debugger or emulator that enters at the reset vector
  // directly may not have. The table is wherever this image was linked, in either slot.
  writeReg(m0plus::VTOR, reinterpret_cast<uintptr_t>(orvane_vector_table));

  std::memcpy(__data_start, __data_load,
              static_cast<size_t>(__data_end - __data_start) * sizeof(uint32_t));
  std::memset(__bss_start, 0, static_cast<size_t>(__bss_end - __bss_start) * sizeof(uint32_t));

  startClocks();
  // Pins and the time base are needed by everything after this point, global constructors
  // included.
  unresetPeripherals(resets::IO_BANK0 | resets::PADS_BANK0 | resets::TIMER);
  // From here a wedged start-up or loop restarts the chip.
  startWatchdog();
  startIdleWake();

  runInitialisers(__preinit_array_start, __preinit_array_end);
  runInitialisers(__init_array_start, __init_array_end);

  // Whoever ran before us (boot ROM, debugger) may have left interrupts masked.
  __asm volatile("cpsie i" ::: "memory");
}

extern "C" [[noreturn]] void orvane_panic(const char* message) {
  platform::panic(message);
}
