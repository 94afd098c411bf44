#include "board.h"

#include <Arduino.h>

#include <chrono>
#include <cstdlib>

#include "pins.h"
#include "standard_error.h"
#include "stop_signals.h"

namespace host {
namespace {

Options options;
BoardOutputs outputs;
BoardDevices* devices = nullptr;
std::string program = "orvane";
std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();
uint64_t skippedMicros = 0;
bool stepped = false;
bool onlyPolling = false;
StopCondition stopCondition = nullptr;

}  // namespace

void startBoard(const Options& boardOptions, const BoardOutputs& boardOutputs,
                const std::string& name, BoardDevices& boardDevices) {
  if (boardOutputs.console == nullptr) std::abort();
  options = boardOptions;
  outputs = boardOutputs;
  program = name;
  devices = &boardDevices;
  origin = std::chrono::steady_clock::now();
  skippedMicros = 0;
  resetPins();
  devices->start(options);
}

const Options& boardOptions() {
  return options;
}
BoardDevices& boardDevices() {
  if (devices == nullptr) std::abort();
  return *devices;
}
ConsoleSink& boardConsole() {
  return *outputs.console;
}
const std::string& programName() {
  return program;
}

bool tracing() {
  // Either destination is enough: standard error by option, or the copy a test reads back.
  return options.trace || outputs.traceCopy != nullptr;
}

void setTraceCopy(std::vector<std::string>* copy) {
  outputs.traceCopy = copy;
}

void trace(const char* line) {
  if (tracing()) trace(std::string(line));
}

void trace(const std::string& line) {
  if (options.trace) standard_error::writeLine(line);
  if (outputs.traceCopy != nullptr) outputs.traceCopy->push_back(line);
}

void failStart(const std::string& message) {
  standard_error::writeLine(program + ": " + message);
  standard_error::flush(standard_error::kGiveUpMs);
  std::exit(2);
}

// Real time since the origin plus all skipped time: 2 ms after the start, with 500 us advanced, it
// gives 2500. On a stepped clock the skipped time is the whole answer.
uint64_t nowMicros() {
  if (stepped) return skippedMicros;
  const auto elapsed = std::chrono::steady_clock::now() - origin;
  return skippedMicros +
         static_cast<uint64_t>(
             std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

void advanceClock(uint64_t micros) {
  skippedMicros += micros;
}

void useSteppedClock() {
  // Real time so far is folded in before the switch, so the clock does not jump back. startBoard()
  // zeroes the count but leaves `stepped` set.
  skippedMicros = nowMicros();
  stepped = true;
}

bool clockStepped() {
  return stepped;
}

void noteApplicationActivity() {
  onlyPolling = false;
}

// Tests and sets in one call: the first poll after any activity gives false, and later ones give
// true until the next activity.
bool onlyPollingSinceLastActivity() {
  const bool was = onlyPolling;
  onlyPolling = true;
  return was;
}

void setStopCondition(StopCondition condition) {
  stopCondition = condition;
}

int64_t idleWaitUs() {
  // On a stepped clock a wait costs nothing and ends once nothing is left to happen, so the
  // stop condition is looked at again at once whatever it waits for.
  return stopCondition != nullptr && !stepped ? 0 : kUntilNeeded;
}

}  // namespace host

bool boardRunning() {
  if (host::stopRequested()) return false;
  return host::stopCondition == nullptr || !host::stopCondition();
}
