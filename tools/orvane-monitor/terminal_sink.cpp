#include "terminal_sink.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "monitor.h"

namespace orvane::monitor {

std::optional<int> TerminalSink::reading(const Reading& reading, WallClock::time_point time) {
  std::string text;
  switch (format_) {
    case TerminalFormat::Csv:
      // exchange clears the flag as it reads it, so the header goes out in the same text as the
      // first row and never again.
      if (std::exchange(csvHeaderDue_, false)) text = std::string(kCsvHeader) + "\n";
      text += csvRow(reading, time);
      break;
    case TerminalFormat::Json:
      text = jsonLine(reading, time);
      break;
    case TerminalFormat::Readable:
      text = (label_.empty() ? "" : label_ + ": ") + readableLine(reading, time);
      break;
  }
  // A reader that stops reading loses readings (told on standard error), but holds up neither
  // polling nor the bridge.
  out_.line(text);
  if (const int failure = out_.failure()) {
    // Whoever read the output has gone (e.g. `| head`): nothing left to do.
    if (failure == EPIPE) return kExitOk;
    say_(std::string("cannot write the readings: ") + std::strerror(failure));
    return kExitFailure;
  }
  return std::nullopt;
}

std::optional<CsvLogSink> CsvLogSink::open(const std::string& path, SayLine say, std::string& error,
                                           bool keepGoing) {
  std::optional<CsvLog> log = CsvLog::open(path, error);
  if (!log) return std::nullopt;
  return CsvLogSink(std::move(*log), path, std::move(say), keepGoing);
}

void CsvLogSink::sayFailure(const std::string& line) {
  if (auto told = failures_.pass("log", line, RepeatLimiter::Clock::now())) say_(*told);
}

std::optional<int> CsvLogSink::reading(const Reading& reading, WallClock::time_point time) {
  std::string error;
  if (!log_ && keepGoing_) {
    log_ = CsvLog::open(path_, error);
    if (!log_) {
      sayFailure("cannot use the log " + error + "; the reading is not logged, trying again");
      return std::nullopt;
    }
    say_("the log " + path_ + " is written again");
  }
  if (log_ && !log_->append(csvRow(reading, time), error)) {
    if (!keepGoing_) {
      say_("cannot write the log: " + error);
      return kExitFailure;
    }
    sayFailure("cannot write the log: " + error + "; opening it again for the next reading");
    log_.reset();
  }
  return std::nullopt;
}

bool CsvLogSink::close() {
  std::string error;
  // Closing twice is harmless: with no log left this is true. The reset below comes even after a
  // failure, so the same log is not closed again.
  const bool closed = !log_ || log_->close(error);
  log_.reset();
  if (!closed) say_("cannot write the log: " + error);
  return closed;
}

}  // namespace orvane::monitor
