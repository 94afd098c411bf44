#include "stop_signals.h"

#include <csignal>

namespace host {
namespace {

volatile std::sig_atomic_t stopFlag = 0;
volatile std::sig_atomic_t reloadFlag = 0;

void onStop(int) {
  stopFlag = 1;
}
void onReload(int) {
  reloadFlag = 1;
}

void handle(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: a waiting poll() returns at once
  sigaction(signal, &action, nullptr);
}

}  // namespace

void installSignalHandlers() {
  handle(SIGINT, onStop);
  handle(SIGTERM, onStop);
  handle(SIGUSR1, onReload);
  // A console reader or client that went away must never kill the node.
  handle(SIGPIPE, SIG_IGN);
}

bool stopRequested() {
  return stopFlag != 0;
}
void requestStop() {
  stopFlag = 1;
}

bool takeReloadRequest() {
  if (reloadFlag == 0) return false;
  reloadFlag = 0;
  return true;
}

}  // namespace host
