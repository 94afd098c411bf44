#include "test_hooks.h"

#include <Arduino.h>
#include <SerialBT.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "backend.h"
#include "board.h"
#include "link.h"
#include "memory_console.h"

namespace host::test {
namespace {
MemoryConsole memoryConsole;
std::vector<std::string> recordedTrace;
}  // namespace

Options defaultOptions() {
  Options options;
  // Port 0 lets the system pick a free one, so tests running side by side do not collide; port()
  // tells which.
  options.port = 0;
  return options;
}

void startBoard(BoardDevices& devices, const Options& options) {
  static bool started = false;
  if (started) {
    // The application's globals and the started port cannot be put back to reset.
    std::fputs(
        "board test: the board can start once per process; run each test on its own "
        "(ctest does, or --gtest_filter)\n",
        stderr);
    std::abort();
  }
  started = true;
  std::signal(SIGPIPE, SIG_IGN);
  host::startBoard(options, {&memoryConsole, &recordedTrace}, "board-test", devices);
}

size_t receive(std::string_view bytes) {
  return link::inject(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

uint32_t droppedBytes() {
  return link::droppedBytes();
}

void runUntilIdle() {
  if (!SerialBT) return;
  // Every byte the test sent is on the socket or in the ring already, so the link turning
  // idle means each has been handled.
  setStopCondition(&link::idle);
  loop();
  // Cleared again so that the idle check does not carry over into whatever the test runs next.
  setStopCondition(nullptr);
}

const std::string& console() {
  return memoryConsole.text();
}

std::string takeConsole() {
  std::string text;
  // The swap hands over the text and leaves the console empty, so each call returns only what was
  // printed since the last one.
  text.swap(memoryConsole.text());
  return text;
}

void clearConsole() {
  memoryConsole.text().clear();
}

void setConsoleStalled(bool stalled) {
  memoryConsole.setStalled(stalled);
}

void skipStalledConsoleWaits(bool skip) {
  memoryConsole.skipStalledWaits(skip);
}

const std::vector<std::string>& traceLines() {
  return recordedTrace;
}

std::vector<std::string> takeTrace() {
  std::vector<std::string> lines;
  lines.swap(recordedTrace);
  return lines;
}

void discardTrace() {
  // Recording is unhooked before the clear, so that later trace lines do not fill the store again.
  setTraceCopy(nullptr);
  recordedTrace.clear();
}

bool listening() {
  return link::listening();
}
uint16_t port() {
  return link::port();
}

void setEnvironment(const Environment& environment) {
  boardDevices().setEnvironment(environment);
}

I2cControllerState i2cController(uint8_t controller) {
  return i2cControllerState(controller);
}

}  // namespace host::test
