// The node process: command line, board, setup(), then loop() until SIGINT or SIGTERM.
#pragma once

namespace host {

int runNode(int argc, char** argv);

}  // namespace host
