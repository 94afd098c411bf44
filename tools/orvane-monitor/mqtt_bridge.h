// The node on an MQTT broker: each reading as retained JSON state, the node's availability,
// the outputs as switches that take "ON"/"OFF", and Home Assistant discovery.
//
// The monitor's run calls it from its one thread; commands arrive on the MQTT client's thread
// and wait, coalesced per output, until the run sends them ahead of its next request. Each
// output takes at most one command per kCommandSpacing: one that comes sooner waits, and a
// newer one replaces it, so a flood of commands never flips an output faster than that. A
// command the broker kept retained is old and never carried out.
#pragma once

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include "format.h"
#include "options.h"
#include "reading_sink.h"

namespace orvane::monitor {

inline constexpr std::chrono::milliseconds kCommandSpacing{1000};

class MqttBridge : public ReadingSink, public CommandSource {
 public:
  // Connects to the broker of `options.mqtt` in the background. An error line for settings
  // that cannot work (a password file that cannot be read, an unusable CA file).
  static std::variant<std::unique_ptr<MqttBridge>, std::string> start(const Options& options,
                                                                      SayLine say);
  // Takes everything of the node off the broker: its discovery configs (Home Assistant then
  // forgets the device) and its retained states. An exit status; `timeout` bounds the wait
  // for the broker.
  static int retire(const Options& options, std::chrono::milliseconds timeout, SayLine say);

  // Commands wait, coalesced per output: for each the last state asked for. They count as
  // switched once the request they went out with is answered. `close` says "offline" and
  // leaves the broker, waiting a bounded time.
};

}  // namespace orvane::monitor
