// The air read from --environment-file, at start and again on each SIGUSR1.
//
// The file is read as a user's small text file: only a regular file of at most
// kMaxEnvironmentFileBytes, opened and read without blocking (a FIFO or a device never holds
// the node), with lines "temperature 23.4", "humidity 40", "pressure 99000" and '#' comments,
// each ended by a line end: a last line without one marks a file caught half-written. Anything
// else is refused with one line saying why, and the air stays as it was.
#pragma once

#include <cstddef>
#include <string>

#include "environment.h"

namespace host {

inline constexpr size_t kMaxEnvironmentFileBytes = 4096;

// The whole file, if it is one the node reads; otherwise `error` says why not.
bool readEnvironmentFile(const std::string& path, std::string& text, std::string& error);

// Applies the lines of an environment file over `environment`. On failure `error` says where
// and why and `environment` is unchanged.
bool parseEnvironmentText(const std::string& text, Environment& environment, std::string& error);

// Reads --environment-file over the sensor's air (a trace line says what it now is). A file
// that cannot be read or is bad changes nothing, and `error` says why.
bool loadEnvironmentFile(std::string& error);

// Registers the event source that reads the file again after each SIGUSR1; a bad file is
// then reported on standard error and the node goes on with the air it had.
void watchEnvironmentFile();

}  // namespace host
