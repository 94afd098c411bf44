// Hooks for tests that run the application's setup() and loop() in their own process on the
// virtual board. Typical use:
//
//   host::test::startBoard(devices);     // or startBoard(devices, options): --no-sensor, air
//   setup();
//   host::test::receive("23");           // as though the client had sent it
//   host::test::runUntilIdle();          // loop() until every byte has been handled
//   EXPECT_EQ(host::test::takeConsole(), "2\r\n3\r\n");
//
// Start the board once per process (the application's globals start fresh only in a new
// process), with the devices the image's wiring puts on it (boards/virtual/). The console and
// the trace are kept in memory; the link is a real loopback TCP listener on a free port, so
// tests may also connect to port() as a client would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "board.h"
#include "environment.h"
#include "i2c_bus.h"
#include "options.h"

namespace host::test {

// The options a test board starts from: loopback, a free port.
Options defaultOptions();
// Builds the board as a node's main would, before setup().
void startBoard(BoardDevices& devices, const Options& options = defaultOptions());

// Received bytes, each into the receive ring or dropped when 31 already wait. Returns how
// many were queued. The port must have been started by setup().
size_t receive(std::string_view bytes);
// Bytes dropped because the ring was full.
uint32_t droppedBytes();

// Calls loop() until the link is idle: no byte waiting, no client knocking, nothing unread on
// the client's socket. Returns at once before setup() has started the port.
void runUntilIdle();

// Console output so far, and the same emptying it.
const std::string& console();
std::string takeConsole();
// Forgets the console output so far, keeping the memory it took for the next (a fuzz target
// looks at console() and clears it many times a second).
void clearConsole();
// While stalled the console takes nothing, as a host that stopped reading.
void setConsoleStalled(bool stalled);
// With `skip`, a console write that waits for a stalled console passes its wait on the
// board's clock (millis() moves on) instead of in real time, so a test that stalls the
// console often, a fuzz target say, does not sit out one second each time.
void skipStalledConsoleWaits(bool skip);

// Trace lines in order, as --trace prints them: "gpio GP1 OUTPUT", "gpio GP1 HIGH",
// "spp: connected", "spp: disconnected", "spp: refused a second client".
const std::vector<std::string>& traceLines();
std::vector<std::string> takeTrace();
// Trace lines are no longer kept, for a test that never reads them and runs the board often.
void discardTrace();

// The link's listener: open only once setup() has started the port.
bool listening();
uint16_t port();

// The air the sensor sees from now on (none without a sensor).
void setEnvironment(const Environment& environment);

I2cControllerState i2cController(uint8_t controller);

}  // namespace host::test
