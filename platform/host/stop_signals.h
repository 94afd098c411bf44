// SIGINT and SIGTERM ask the node to stop; SIGUSR1 asks it to re-read its environment file.
// The handlers only set flags: the work happens in the board's background work.
#pragma once

namespace host {

void installSignalHandlers();
bool stopRequested();
void requestStop();
// True once per SIGUSR1 received since the last call.
bool takeReloadRequest();

}  // namespace host
