// The console of a node process: standard output.
#pragma once

#include "console_sink.h"

namespace host {

// The standard-output console, registered with the board's event loop.
ConsoleSink& standardOutputConsole();

}  // namespace host
