// SIGINT and SIGTERM ask the node to stop; SIGUSR1 asks it to read its environment file again.
// The signals are taken as an event source of the board (a signalfd), never by handlers, so no
// system call of the node is ever interrupted or restarted by one, and a stop is seen by the
// next poll wherever the node waits.
#pragma once

namespace host {

// Blocks the three signals for ordinary delivery and registers the source that takes them.
// Also ignores SIGPIPE: a console reader or client that went away must never kill the node.
void watchSignals();

bool stopRequested();
// True once per SIGUSR1 (or several in a row) taken since the last call.
bool takeReloadRequest();
bool reloadRequested();

}  // namespace host
