// Reading the replies of an HC-05-class module's AT command set, and making the values it is
// given. Chip-independent, so the host tests run it as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform::bt_module {

enum class LineKind : uint8_t {
  Ok,     // "OK"
  Error,  // "ERROR:(N)" or "FAIL"
  Value,  // "+KEY:value", the answer to a query
  Other,  // anything else: an echo, noise that happened to frame, a blank line
};

LineKind classifyLine(std::string_view line);

// What follows the first ':' of a "+KEY:value" line, with one pair of enclosing double quotes
// removed (3.0 firmware quotes its PIN). Empty if the line has no ':'.
std::string_view replyValue(std::string_view line);

// "PicoW Serial XX:XX:XX:XX:XX:XX" plus NUL.
inline constexpr size_t kModuleNameSize = 31;

// The baud of an AT+UART? value ("9600,0,0"), or 0 if it does not begin with a number.
uint32_t baudOfUartValue(std::string_view value);

// Makes the module's name from its AT+ADDR? value, "nap:uap:lap" in hex with each part's
// leading zeros dropped ("14:3:5ba2d" is 00:14:03:05:BA:2D). False if the value is not an
// address, leaving `name` empty.
bool moduleNameFromAddress(std::string_view address, char (&name)[kModuleNameSize]);

// Firmware from 3.0 on wants the PIN in double quotes and takes up to 16 digits; 2.0 wants it
// bare and takes four.
enum class PinSyntax : uint8_t { Bare, Quoted };

// The syntax an AT+VERSION? value ("2.0-20100601", "3.0-20170601", "hc01.comV2.1") implies:
// Quoted from major version 3 on, Bare for older or unreadable versions.
PinSyntax pinSyntaxForVersion(std::string_view version);

// The part of `pin` a module with this syntax keeps: all of it when quoted, else the first four
// digits.
std::string_view pinForSyntax(std::string_view pin, PinSyntax syntax);

}  // namespace platform::bt_module
