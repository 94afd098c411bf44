// The microsecond count the timer keeps from boot, for deadlines inside the backend.
#pragma once

#include <cstdint>

namespace platform::rp2040 {

uint64_t microsecondsSinceBoot();

}  // namespace platform::rp2040
