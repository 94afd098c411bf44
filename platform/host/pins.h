// The board's 30 GPIOs.
#pragma once

namespace host {

// Every pin back to its reset state: input, pulled down, reading low.
void resetPins();

}  // namespace host
