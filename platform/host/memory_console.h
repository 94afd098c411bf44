// The console of a test: kept in memory, and stalled on request as a host that stopped reading.
#pragma once

#include <string>

#include "console_sink.h"

namespace host {

class MemoryConsole final : public ConsoleSink {
 public:
  bool isOpen() override { return true; }
  size_t offer(const uint8_t* data, size_t length) override;
  void waitWritable(uint32_t maxMs) override;

  std::string& text() { return text_; }
  void setStalled(bool stalled) { stalled_ = stalled; }
  // With `skip`, a write that waits for the stalled console passes its wait on the board's
  // clock instead of in real time.
  void skipStalledWaits(bool skip) { skipStalledWaits_ = skip; }

 private:
  std::string text_;
  bool stalled_ = false;
  bool skipStalledWaits_ = false;
};

}  // namespace host
