// The command line of a node executable.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "environment.h"

namespace host {

struct Options {
  std::string listenAddress = "127.0.0.1";
  uint16_t port = 7001;  // 0: the system picks a free one
  // --listen rfcomm:CHANNEL: real Bluetooth on this channel instead of TCP (0: TCP).
  unsigned rfcommChannel = 0;
  std::array<uint8_t, 6> bdAddress = {0x02, 0x00, 0x00, 0x00, 0x00, 0x01};
  // On real Bluetooth --bd-addr picks the adapter; without it, the first one up.
  bool bdAddressGiven = false;
  Environment environment;
  bool sensorPresent = true;
  uint8_t chipId = 0x60;
  bool trace = false;
  // Re-read on SIGUSR1 so a test can change the air while the node runs.
  std::string environmentFile;
};

enum class ParseOutcome { Run, Help, Version, Error };

struct ParseResult {
  ParseOutcome outcome = ParseOutcome::Run;
  Options options;
  std::string error;  // one line, without the program name, for ParseOutcome::Error
};

ParseResult parseOptions(int argc, const char* const* argv);

// The --help text.
std::string usage(const std::string& program);

// Sets one environment quantity from its text, as the command line and the environment file
// give it: a decimal number (no hex, no "inf" or "nan") within the sensor's range. On failure
// `error` says why, quoting the text as given. `name` is "temperature", "humidity" or
// "pressure".
bool setEnvironmentValue(Environment& environment, const std::string& name, const std::string& text,
                         std::string& error);

}  // namespace host
