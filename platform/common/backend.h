// The seam between the backend-independent half of the platform (platform/common) and a
// backend (platform/host, platform/rp2040). A backend implements these, plus pinMode,
// digitalWrite, digitalRead, millis, micros and delay from Arduino.h. Applications never
// include this header.
#pragma once

#include <I2cBus.h>
#include <SerialBT.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "receive_ring.h"

namespace platform {

// Stops the board after a configuration fault the application cannot recover from (an
// unroutable pin, say). The host prints the message and exits; the chip halts.
[[noreturn]] void panic(const char* message);

// How many GPIOs the chip numbers, from GP0.
uint8_t gpioCount();

namespace i2c {
enum class Line : uint8_t { Sda, Scl };
// Whether the chip can route `pin` to the controller's line. The backend answers from its
// chip's facts, so what is the same on every board knows no chip.
bool pinRoutable(uint8_t controller, uint8_t pin, Line line);
void begin(uint8_t controller, uint8_t sdaPin, uint8_t sclPin, uint32_t clockHz);
// The I2cBus transfers of a started controller, each ending in STOP.
I2cStatus write(uint8_t controller, uint8_t address, std::span<const uint8_t> bytes);
I2cStatus writeRead(uint8_t controller, uint8_t address, std::span<const uint8_t> tx,
                    std::span<uint8_t> rx);
}  // namespace i2c

namespace console {
// False while nobody has the port open (USB: DTR clear): output is then dropped.
bool isOpen();
// Takes what it can of the bytes without waiting and returns how many it took.
size_t offer(const uint8_t* data, size_t length);
// Waits at most `maxMs` for room, doing the board's background work meanwhile.
void waitWritable(uint32_t maxMs);
}  // namespace console

namespace bt {
// Opens the link on the module wired to `pins` (where the link is a module); from here on
// received bytes go into `ring`.
void start(ReceiveRing& ring, const BluetoothModulePins& pins);
// Moves received bytes into the ring. `mayWait` says the ring is empty and no byte taken from
// it is still on its way to the application (held back or released, unread): a board whose loop
// has nothing else to do may then sleep until something needs it (the host does, so an idle
// node takes no processor time). A no-op where an interrupt fills the ring.
// `wakeWithinMs`: bytes are held on their way to the application, to be handed on that many
// milliseconds from now whatever arrives; a board that sleeps wakes by then.
inline constexpr uint32_t kNoWakeLimit = UINT32_MAX;
// Whether this board takes new images over the link. Where it does not, nothing is held back
// for an update's HELLO: every byte reaches the application as it arrives.
bool takesImageUpdates();
void service(ReceiveRing& ring, bool mayWait, uint32_t wakeWithinMs = kNoWakeLimit);
bool connected();
// Holds the caller until the bytes are sent or the client is gone.
void send(const uint8_t* data, size_t length);
// A whole HELLO with `helloSequence` has arrived: serves the update session until it ends (a
// board without one ignores it). Returns to the ordinary mode, or restarts the board into a new
// image.
void serveUpdate(uint8_t helloSequence);
}  // namespace bt

}  // namespace platform
