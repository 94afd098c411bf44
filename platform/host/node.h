// The node process: command line, board, setup(), then loop() until SIGINT or SIGTERM.
#pragma once

#include "board.h"

namespace host {

// `devices` are what the image's wiring puts on the board's buses.
int runNode(int argc, char** argv, BoardDevices& devices);

}  // namespace host
