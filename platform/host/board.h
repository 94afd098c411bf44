// The process-wide virtual Pico W board: what the node's main and the test hooks set up before
// setup() runs, and what the backend's parts share.
#pragma once

#include <cstdint>
#include <string>

#include "options.h"

namespace host {

enum class BoardMode {
  // A node process: console on standard output, --trace lines on standard error.
  Node,
  // Inside a test: console and trace kept in memory (trace also on stderr with --trace).
  Test,
};

// Builds the board from the options: pins reset, sensor attached (unless absent), clock
// started. Call once, before setup().
void startBoard(const Options& options, BoardMode mode, const std::string& programName);

const Options& boardOptions();
BoardMode boardMode();
// "Orvane" or "Orvane_I2C1": the prefix of the board's own error lines.
const std::string& programName();

// One trace line ("gpio GP1 HIGH", "spp: connected"): on standard error with --trace, and
// recorded in test mode.
void trace(const std::string& line);

// A user error found after start-up began (the port in use): one line on standard error,
// then exit status 2.
[[noreturn]] void failStart(const std::string& message);

// Microseconds since the board started.
uint64_t nowMicros();

}  // namespace host
