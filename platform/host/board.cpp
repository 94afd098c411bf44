#include "board.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "board_test_state.h"
#include "pins.h"
#include "sensor_slot.h"

namespace host {
namespace {

Options options;
BoardMode mode = BoardMode::Node;
std::string program = "orvane";
std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();

}  // namespace

namespace detail {
std::vector<std::string>& recordedTrace() {
  static std::vector<std::string> lines;
  return lines;
}
std::string& capturedConsole() {
  static std::string text;
  return text;
}
bool& consoleStalled() {
  static bool stalled = false;
  return stalled;
}
}  // namespace detail

void startBoard(const Options& boardOptions, BoardMode boardMode, const std::string& name) {
  options = boardOptions;
  mode = boardMode;
  program = name;
  origin = std::chrono::steady_clock::now();
  resetPins();
  attachSensor(options);
}

const Options& boardOptions() {
  return options;
}
BoardMode boardMode() {
  return mode;
}
const std::string& programName() {
  return program;
}

void trace(const std::string& line) {
  if (options.trace) std::fprintf(stderr, "%s\n", line.c_str());
  if (mode == BoardMode::Test) detail::recordedTrace().push_back(line);
}

void failStart(const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
  std::exit(2);
}

uint64_t nowMicros() {
  const auto elapsed = std::chrono::steady_clock::now() - origin;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count());
}

}  // namespace host
