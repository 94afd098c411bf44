// The process-wide virtual Pico W board: what the node's main and the test hooks set up before
// setup() runs, and what the backend's parts share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "console_sink.h"
#include "environment.h"
#include "event_loop.h"
#include "options.h"

namespace host {

// What sits on the virtual board's buses. Whoever starts the board builds them from the node's
// wiring and hands them over, so this backend knows none of the chips on it: it has them start
// afresh with the board, and reads and sets the air through them.
class BoardDevices {
 public:
  // Sets every device up for a board started with `options` (the sensor absent with
  // --no-sensor, its chip id, its air) and hands each controller its wires (attachI2cWires).
  virtual void start(const Options& options) = 0;
  // The air the sensor sees; nullopt when the board has none.
  virtual std::optional<Environment> environment() const = 0;
  virtual void setEnvironment(const Environment& environment) = 0;

 protected:
  ~BoardDevices() = default;
};

// What the board writes to, chosen by whoever starts it.
struct BoardOutputs {
  ConsoleSink* console = nullptr;
  // Every trace line is also appended here when set (a test reads them back).
  std::vector<std::string>* traceCopy = nullptr;
};

// Builds the board from the options: pins reset, devices started, clock started. Call once,
// before setup().
void startBoard(const Options& options, const BoardOutputs& outputs, const std::string& programName,
                BoardDevices& devices);

const Options& boardOptions();
BoardDevices& boardDevices();
ConsoleSink& boardConsole();
// "Orvane" or "Orvane_I2C1": the prefix of the board's own error lines.
const std::string& programName();

// One trace line ("gpio GP1 HIGH", "spp: connected"): on standard error with --trace, and
// copied to the outputs' traceCopy.
void trace(const std::string& line);
void trace(const char* line);
// Whether a trace line goes anywhere, so one that costs something to build need not be.
bool tracing();
// Where trace lines are copied from now on (nullptr: nowhere).
void setTraceCopy(std::vector<std::string>* copy);

// A user error found after start-up began (the port in use): one line on standard error,
// then exit status 2.
[[noreturn]] void failStart(const std::string& message);

// Microseconds since the board started.
uint64_t nowMicros();
// Moves the board's clock on without waiting, for waits a test has no reason to sit out.
void advanceClock(uint64_t micros);
// From now on the board's clock moves only when advanced: a wait in poll() passes at once on
// it, to the first deadline a source gave, so whoever runs the board alone decides what time
// it is (a fuzz target stepping the board, whose every run must repeat exactly). Called
// before startBoard(), the clock starts at 0 with the board.
void useSteppedClock();
bool clockStepped();

// The application called the board for something other than an empty SerialBT.available().
// Until it does, a loop that only polls the port has nothing to miss: the board may sleep in
// the next poll until a source needs it, as the chip would spin there doing nothing.
void noteApplicationActivity();
// Whether the application has only polled an empty port since the last activity, and notes
// this poll as such.
bool onlyPollingSinceLastActivity();

// What, besides a stop signal, ends the run: boardRunning() turns false once it holds (a test
// running loop() until the link is idle gives link::idle). nullptr: nothing, the node runs
// until it is stopped.
using StopCondition = bool (*)();
void setStopCondition(StopCondition condition);

// How long a loop that has only polled an empty port may sleep in poll(): until a source
// needs the board. No event source wakes the board when a stop condition comes to hold, so
// while one is set it does not sleep at all and the loop looks again at once.
int64_t idleWaitUs();

}  // namespace host
