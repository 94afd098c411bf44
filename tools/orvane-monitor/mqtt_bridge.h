// The nodes of a process on an MQTT broker, through one connection: each node's readings as
// retained JSON state, its availability, its outputs as switches that take "ON"/"OFF", and
// Home Assistant discovery; and the process's own availability, which is the connection's
// will, so that every node of a process that dies goes offline at once.
//
// Each node's run calls its bridge from its own thread; commands arrive on the MQTT client's
// thread and wait, coalesced per output, until the run sends them ahead of its next request.
// Each output takes at most one command per kCommandSpacing: one that comes sooner waits, and
// a newer one replaces it, so a flood of commands never flips an output faster than that. A
// command the broker kept retained is old and never carried out.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "configuration.h"
#include "reading_sink.h"

namespace orvane::monitor {

inline constexpr std::chrono::milliseconds kCommandSpacing{1000};

// One node on the session. Commands wait, coalesced per output: for each the last state asked
// for. They count as switched once the request they went out with is answered. `close` says
// the node is offline.
class MqttBridge : public ReadingSink, public CommandSource {};

class BrokerSession {
 public:
  static std::unique_ptr<BrokerSession> create(const BrokerSettings& settings, SayLine say);
  virtual ~BrokerSession() = default;

  // Before `start`: the node bridged on this session; `say` names the node in its lines.
  virtual std::shared_ptr<MqttBridge> attach(const NodeSetup& node, SayLine say) = 0;
  // Connects in the background, once every node is attached. An error line for settings that
  // cannot work (a password file that cannot be read, an unusable CA file).
  virtual std::optional<std::string> start() = 0;
  // Says the process is gone and leaves the broker, waiting a bounded time.
  virtual void close() = 0;

  // Takes everything of the node off the broker: its discovery configs (Home Assistant then
  // forgets the device) and its retained states. An exit status; `timeout` bounds the wait
  // for the broker.
  static int retire(const NodeSetup& node, const BrokerSettings& settings,
                    std::chrono::milliseconds timeout, SayLine say);
};

}  // namespace orvane::monitor
