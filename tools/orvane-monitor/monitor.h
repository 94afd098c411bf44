// One node's run: connect, switch, poll, hand each reading to the sinks, and keep going when
// the link drops.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "configuration.h"
#include "line_writer.h"
#include "link.h"
#include "link_turns.h"
#include "reading_sink.h"
#include "repeat_limiter.h"
#include "switch_confirmation.h"
#include "unasked_bytes.h"

namespace orvane::monitor {

inline constexpr int kExitOk = 0;       // done: the count reached, or an endless run stopped
inline constexpr int kExitFailure = 1;  // not done: no reading in time, no node, no switch
inline constexpr int kExitUsage = 2;    // bad arguments or log file

struct Timing {
  // How long the node has to start its answer to "1".
  std::chrono::milliseconds replyTimeout{2000};
  // A reply that is not whole by its layout's rule ends when the link is quiet this long; and
  // after bytes nobody asked for, the link must be quiet this long before the next request.
  std::chrono::milliseconds quietGap{200};
  // After a request went unanswered, how long the link must be quiet before the next one, so
  // that a late reply is not taken for the answer to it.
  std::chrono::milliseconds settleAfterTimeout{1000};
  // A link that sends unasked for this long without falling quiet is dropped and opened again.
  std::chrono::milliseconds quietLimit{2000};
  // Between two reads of bytes nobody asked for: a peer that streams is not followed byte by
  // byte.
  std::chrono::milliseconds drainPace{20};
  // The shortest time between two summaries of ignored bytes.
  std::chrono::milliseconds summaryEvery{10000};
  // Waits between attempts to get a lost link back: the first, doubled up to the last.
  std::chrono::milliseconds firstRetry{500};
  std::chrono::milliseconds longestRetry{30000};
};

// Runs until the count of readings was reached, the run gives up (its timeout), or `stopFd`
// becomes readable (the signal handler writes to it). Readings go to the sinks, problems to
// `err`, one line each; `label`, when given, names the node in each of them. The lines are
// never waited for: a reader that does not read loses lines (they are counted and told) but
// holds up nothing.
class Monitor {
  using Steady = std::chrono::steady_clock;

 public:
  Monitor(const NodeSetup& setup, const Timing& timing, int stopFd, LineWriter& out,
          LineWriter& err, std::string label);

  // The log and the terminal the settings ask for; an exit status when the log cannot be had.
  std::optional<int> openSinks();
  // A sink of the process's own (the node's bridge to its broker session, its page), told
  // everything the other sinks are; `commands`, when not null, the switches it hands the run.
  void addSink(std::shared_ptr<ReadingSink> sink, CommandSource* commands);
  // From now on the node does not hold its link: it takes a turn of `turns` for each poll.
  void takeTurns(LinkTurns& turns) { turns_ = &turns; }
  // The exit status.
  int run();
  // Ends a run that never started, closing what was opened.
  int abandon(int status) { return finish(status); }

  void say(const std::string& message);
  // A line that a node or a peer can make repeat without end: rate-limited per kind, on the
  // run's thread only.
  void sayRepeated(const std::string& kind, const std::string& message);
  SayLine sayer() {
    return [this](const std::string& line) { say(line); };
  }

 private:
  enum class Woken { Deadline, Readable, Stopped, GiveUp, Command };
  enum class Read { Got, Lost };
  // How the wait for the moment to ask ended.
  enum class Settled { Ready, Lost, NeverQuiet, Stopped, GiveUp };
  enum class Reply { Record, Silent, Lost, Stopped, GiveUp };
  enum class Reconnected { Yes, Stopped, GiveUp };
  enum class Turn { Taken, Missed, Stopped, GiveUp };

  // The steps of a run.
  std::optional<int> connectFirst();
  std::optional<int> pollOnce();
  // Why the monitor itself ends a connection that is of no use, if it does.
  std::optional<std::string> uselessConnection(Settled settled) const;
  std::optional<int> connectAgain(const std::optional<std::string>& dropBecause);
  void noAnswer();
  std::optional<int> answered(const std::string& record);
  std::optional<int> counted(const Reading& reading, WallClock::time_point time);
  // Moves the next request to its time on the interval's beat.
  void nextBeat();

  // Taking turns: waits for the poll (or a switch asked for over MQTT), then for a free link,
  // and connects.
  Turn takeTurn();
  // Closes the link of this turn and frees it for the next node.
  void endTurn();
  // The link of a turn failed: the node counts as away until a turn reaches it again.
  void turnFailed(const std::string& what, const std::string& why);

  // Waits for the deadline, the link (if watched) or the stop, whichever comes first; but
  // never past the moment the run gives up. With `watchCommands`, switches asked for over MQTT
  // end it too.
  Woken waitUntil(Steady::time_point deadline, bool watchLink, bool watchCommands = false);
  Read readSome(std::string& into);
  // Counts bytes that answer nothing, and moves the next request behind them.
  void noteUnasked(std::string_view bytes, Steady::time_point at);
  void tellUnasked(bool force);
  // Spends the time until the next request may go: the poll time, and a quiet link.
  Settled settleUntil(Steady::time_point nextPoll);
  // Sends the switches that fit and "1", and collects the reply until its layout says it is
  // whole, the link falls quiet, or the node never starts answering.
  Reply askForRecord(std::string& record);
  // Closes the link (saying why) and opens it again, waiting longer after every attempt.
  Reconnected reconnect(const std::string& why, bool closedByUs);
  Reconnected reopen();
  int giveUp();
  int stopped();
  int finish(int status);
  bool done() const { return run_.count && readings_ >= *run_.count; }
  void restartClock(Steady::time_point from);

  const NodeDescription& node_;
  const RunSettings& run_;
  const Timing timing_;
  const int stopFd_;
  LineWriter& out_;
  LineWriter& err_;
  const std::string label_;  // names the node in every line when one process polls many
  std::optional<Link> link_;
  // In the order they are told: the log first, as it is what must survive whatever happens
  // to standard output.
  std::vector<std::shared_ptr<ReadingSink>> sinks_;
  std::vector<CommandSource*> commands_;  // those of the sinks that take commands

  SwitchConfirmation switches_;
  UnaskedBytes unasked_;
  RepeatLimiter repeats_;
  unsigned long readings_ = 0;
  std::optional<Steady::time_point> giveUpAt_;
  std::string lastProblem_;
  Steady::time_point lastAsked_{};  // when the last request went out
  Steady::time_point nextPoll_{};

  // What this connection knows.
  size_t unanswered_ = 0;  // bytes sent since the last answered request
  Steady::time_point notBefore_{};
  std::optional<Steady::time_point> burstStart_;
  Steady::time_point lastUnasked_{};
  bool afterTimeout_ = false;
  bool answeredOnThisLink_ = false;
  std::string lostBecause_;
  std::chrono::milliseconds retryDelay_{timing_.firstRetry};

  // Taking turns for the adapter's links.
  LinkTurns* turns_ = nullptr;
  std::optional<Steady::time_point> retryAt_;
  bool away_ = false;
  Steady::time_point commandTurnAt_{};
  std::optional<Steady::time_point> lateSaidAt_;
};

}  // namespace orvane::monitor
