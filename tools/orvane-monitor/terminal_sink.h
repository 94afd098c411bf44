// The readings on standard output (readable, JSON or CSV lines) and in a CSV log file.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "csv_log.h"
#include "line_writer.h"
#include "reading_sink.h"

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
  // The log opened, or nothing with `error` set.
  static std::optional<CsvLogSink> open(const std::string& path, SayLine say, std::string& error);
  std::optional<int> reading(const Reading& reading, WallClock::time_point time) override;
  bool close() override;

 private:
  CsvLogSink(CsvLog log, SayLine say) : log_(std::move(log)), say_(std::move(say)) {}
  std::optional<CsvLog> log_;
  SayLine say_;
};

}  // namespace orvane::monitor
