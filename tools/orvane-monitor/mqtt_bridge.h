// The node on an MQTT broker: each reading as retained JSON state, the node's availability,
// the outputs as switches that take "ON"/"OFF", and Home Assistant discovery.
//
// The monitor's run calls it from its one thread; commands arrive on the MQTT client's thread
// and wait, coalesced per output, until the run sends them ahead of its next request. Each
// output takes at most one command per kCommandSpacing: one that comes sooner waits, and a
// newer one replaces it, so a flood of commands never flips an output faster than that.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include "format.h"
#include "line_writer.h"
#include "options.h"

namespace orvane::monitor {

inline constexpr std::chrono::milliseconds kCommandSpacing{1000};

class MqttBridge {
 public:
  // Connects to the broker of `options.mqtt` in the background. An error line for settings
  // that cannot work (a password file that cannot be read, an unusable CA file).
  static std::variant<std::unique_ptr<MqttBridge>, std::string> start(const Options& options,
                                                                      LineWriter& err);
  virtual ~MqttBridge() = default;

  // Readable once a waiting switch command may be sent.
  virtual int wakeFd() const = 0;
  // At most `room` command bytes to send before the next "1", on the same connection: for each
  // output the last state asked for. They count as switched once that request is answered.
  virtual std::string takeCommands(size_t room) = 0;
  // The "1" behind them went out.
  virtual void recordRequested() = 0;
  // The node answered a request with this reading.
  virtual void answered(const Reading& reading, WallClock::time_point time) = 0;
  // The node did not answer in time.
  virtual void silent() = 0;
  // The connection to the node is gone: commands not yet confirmed go out again on the next.
  virtual void linkLost() = 0;
  // Says "offline" and leaves the broker, waiting a bounded time.
  virtual void stop() = 0;
};

}  // namespace orvane::monitor
