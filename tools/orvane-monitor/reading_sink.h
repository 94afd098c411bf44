// Where a node's poller hands what it learns: the terminal, a CSV log, an MQTT broker. Each
// sink is told every event; the poller never asks which sinks there are.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "format.h"
#include "record.h"

namespace orvane::monitor {

// One line for standard error, without the program's name in front.
using SayLine = std::function<void(const std::string& line)>;

class ReadingSink {
 public:
  virtual ~ReadingSink() = default;
  // A reading the run counts (not one that only confirmed a switch). An exit status when the
  // run cannot go on.
  virtual std::optional<int> reading(const Reading&, WallClock::time_point) { return std::nullopt; }
  // Every record the node answered with, counted or not.
  virtual void answered(const Reading&, WallClock::time_point) {}
  // The node did not answer in time.
  virtual void silent() {}
  // The connection to the node is gone.
  virtual void linkLost() {}
  // The run ends; false when what was written cannot be kept (the sink has said why).
  virtual bool close() { return true; }
};

// Switches asked for from outside the run (over MQTT), sent ahead of the next request.
class CommandSource {
 public:
  virtual ~CommandSource() = default;
  // Readable while commands wait to be sent.
  virtual int wakeFd() const = 0;
  // At most `room` command bytes to send before the next "1", on the same connection.
  virtual std::string takeCommands(size_t room) = 0;
  // The "1" behind them went out.
  virtual void recordRequested() = 0;
};

}  // namespace orvane::monitor
