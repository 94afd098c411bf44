// The readings on standard output (readable, JSON or CSV lines) and in a CSV log file.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "csv_log.h"
#include "line_writer.h"
#include "reading_sink.h"
#include "repeat_limiter.h"

namespace orvane::monitor {

enum class TerminalFormat { Readable, Json, Csv };

class TerminalSink final : public ReadingSink {
 public:
  // `label`, when not empty, starts every readable line (many nodes on one output).
  // The lines are queued on `out`, never waited for.
  TerminalSink(LineWriter& out, TerminalFormat format, std::string label, SayLine say)
      : out_(out), format_(format), label_(std::move(label)), say_(std::move(say)) {}
  std::optional<int> reading(const Reading& reading, WallClock::time_point time) override;

 private:
  LineWriter& out_;
  const TerminalFormat format_;
  const std::string label_;
  const SayLine say_;
  bool csvHeaderDue_ = true;
};

class CsvLogSink final : public ReadingSink {
 public:
  // The log opened, or nothing with `error` set. With `keepGoing` (a service), a log that
  // cannot be written later does not end the run: the line is said, the reading goes to the
  // other sinks, and the log is opened again for the next reading.
  static std::optional<CsvLogSink> open(const std::string& path, SayLine say, std::string& error,
                                        bool keepGoing = false);
  std::optional<int> reading(const Reading& reading, WallClock::time_point time) override;
  bool close() override;

 private:
  CsvLogSink(CsvLog log, std::string path, SayLine say, bool keepGoing)
      : log_(std::move(log)), path_(std::move(path)), say_(std::move(say)), keepGoing_(keepGoing) {}
  void sayFailure(const std::string& line);

  std::optional<CsvLog> log_;
  std::string path_;
  SayLine say_;
  bool keepGoing_;
  RepeatLimiter failures_;
};

}  // namespace orvane::monitor
