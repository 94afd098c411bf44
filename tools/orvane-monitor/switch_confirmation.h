// Output switches from being asked for to being confirmed by the node.
//
// The node answers none of "2" to "7", so a switch is only known to have happened once a
// record that was asked for after it, on the same connection, has come back; where the record
// carries the output levels they must show it, too. A connection that ends first leaves its
// switches to be sent again on the next one, in the order they were asked for.
//
// Use: add() what is wanted; before each "1", send takeToSend() and then call
// recordRequested(); hand every record that answers a "1" to recordAnswered(); call
// connectionLost() when the link goes.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "node_commands.h"

namespace orvane::monitor {

class SwitchConfirmation {
 public:
  // Queues one switch, as its command byte ("2" to "7"); false for any other byte.
  bool add(char command);
  bool add(OutputLevel level) { return add(switchCommand(level)); }

  // Whether any switch is still unconfirmed.
  bool pending() const { return !switches_.empty(); }
  // Whether switches wait to be sent (pending() and not all of them out on this connection).
  bool unsent() const;

  // The command bytes to send now, in order, at most `room` of them; they count as sent on
  // this connection from here on.
  std::string takeToSend(size_t room);

  // A "1" went out after everything takeToSend() has handed out.
  void recordRequested();

  struct Outcome {
    // The level each output now has for sure, once per output.
    std::vector<OutputLevel> confirmed;
    // Outputs the record shows at another level than asked for. Each is queued again at the
    // level it was last asked for.
    std::vector<OutputLevel> contradicted;
  };
  // A record answered the last "1". `outputs` are the levels it shows, if its layout has them.
  Outcome recordAnswered(const std::optional<std::array<bool, kOutputCount>>& outputs);

  // The connection ended: whatever it has not confirmed goes out again on the next one.
  void connectionLost();

  // "output 1 on, output 3 off": where the unconfirmed outputs are meant to end, for a message.
  std::string describePending() const;

 private:
  enum class Stage { Queued, Sent, Asked };
  struct Switch {
    OutputLevel level;
    Stage stage;
  };
  std::vector<Switch> switches_;
};

std::string describe(OutputLevel level);

}  // namespace orvane::monitor
