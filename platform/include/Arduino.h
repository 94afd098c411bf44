// The Arduino-style operations an application may call. Every backend implements exactly this
// set; an application that includes nothing else builds unchanged on any of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Print.h"
#include "SerialUSB.h"

using pin_size_t = uint8_t;

enum PinMode : uint8_t { INPUT = 0, OUTPUT = 1, INPUT_PULLUP = 2 };
enum PinStatus : uint8_t { LOW = 0, HIGH = 1 };

// Frame format word for 8 data bits, no parity, 1 stop bit.
inline constexpr uint16_t SERIAL_8N1 = 0x413;

void pinMode(pin_size_t pin, PinMode mode);
void digitalWrite(pin_size_t pin, PinStatus level);
PinStatus digitalRead(pin_size_t pin);

unsigned long millis();
unsigned long micros();
void delay(unsigned long ms);

// Writes `value` as text of at least `width` characters with `precision` decimals, then a NUL.
// The caller's buffer must hold the whole text.
char* dtostrf(double value, signed char width, unsigned char precision, char* buffer);

// Supplied by the application.
void setup();
void loop();

// Supplied by the board: whether it goes on running the application. Always on the chip; the
// virtual board stops on SIGINT or SIGTERM, and for a test once everything it was sent has been
// handled. The board's main calls loop() while this holds, so a loop() that would otherwise
// never return checks it too.
bool boardRunning();
