// Time that moves only when a test (or a fake waiting on its behalf) moves it.
#pragma once

namespace fakes::clock {

void reset();
unsigned long now();
void advance(unsigned long ms);
// Sum of every delay() the code under test asked for since reset().
unsigned long totalDelayedMs();

}  // namespace fakes::clock
