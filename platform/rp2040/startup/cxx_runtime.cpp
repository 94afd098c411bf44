// The few C++ runtime hooks the firmware needs, without pulling in the exception machinery
// that the library versions bring.
#include <cstddef>

#include "backend.h"

extern "C" {

void* __dso_handle = nullptr;

// Global destructors would run at exit, and firmware never exits: nothing to register.
int __aeabi_atexit(void* /*object*/, void (* /*destructor*/)(void*), void* /*dso*/) {
  return 0;
}

void __cxa_pure_virtual() {
  platform::panic("pure virtual call");
}

// Refuses the heap outright: no firmware code may allocate, and a library that tries gets a
// clean failure instead of memory overlapping the stack.
void* _sbrk(ptrdiff_t /*increment*/) {
  return reinterpret_cast<void*>(-1);
}
}
