// The node's lines on standard error: the listening line, warnings, errors after start-up
// and, with --trace, the trace. A reader that stops reading must not hold the node, nor keep
// a signal from stopping it: a line is written at once if the reader has room, or kept in a
// small queue that is written as room appears. A line that does not fit the queue either is
// dropped and counted, and once the queue has drained a line says how many were dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace host::standard_error {

inline constexpr uint32_t kGiveUpMs = 1000;
// Bytes of lines waiting for a reader that has no room.
inline constexpr size_t kQueueBytes = 16 * 1024;

// One line; the newline is added.
void writeLine(const std::string& line);
// Registers the event source that writes queued lines once the reader makes room.
void watch();
// Before the process ends: writes what is queued, waiting at most `maxMs` for the reader.
void flush(uint32_t maxMs);

}  // namespace host::standard_error
