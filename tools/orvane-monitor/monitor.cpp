#include "monitor.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "format.h"
#include "line_writer.h"
#include "link.h"
#include "mqtt_bridge.h"
#include "node_commands.h"
#include "record.h"
#include "switch_confirmation.h"
#include "terminal_sink.h"
#include "unasked_bytes.h"

namespace orvane::monitor {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

// One read takes at most this much; a peer that sends more is read again after a pause.
constexpr size_t kReadChunk = 4096;

std::string seconds(Steady::duration d) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s",
                static_cast<double>(duration_cast<milliseconds>(d).count()) / 1000.0);
  return text;
}

Steady::duration fromSeconds(double s) {
  return duration_cast<Steady::duration>(std::chrono::duration<double>(s));
}

class Monitor {
 public:
  Monitor(const Options& options, const Timing& timing, int stopFd, LineWriter& out,
          LineWriter& err, std::string label, std::vector<AttachedSink> attached)
      : attached_(std::move(attached)),
        options_(options),
        timing_(timing),
        stopFd_(stopFd),
        out_(out),
        err_(err),
        label_(std::move(label)),
        unasked_(timing.summaryEvery) {}

  int run();

 private:
  enum class Woken { Deadline, Readable, Stopped, GiveUp, Command };
  enum class Read { Got, Lost };
  // How the wait for the moment to ask ended.
  enum class Settled { Ready, Lost, NeverQuiet, Stopped, GiveUp };
  enum class Reply { Record, Silent, Lost, Stopped, GiveUp };
  enum class Reconnected { Yes, Stopped, GiveUp };

  void say(const std::string& message) {
    const std::string from = label_.empty() ? "" : label_ + ": ";
    err_.line("orvane-monitor: " + from + message);
  }
  SayLine sayer() {
    return [this](const std::string& line) { say(line); };
  }
  // The sinks the options ask for; an exit status when one cannot be had.
  std::optional<int> openSinks();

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
  // Prints and logs one reading; an exit status when the run cannot go on.
  std::optional<int> emit(const Reading& reading, WallClock::time_point time);
  int giveUp();
  int stopped();
  int finish(int status);
  bool done() const { return options_.count && readings_ >= *options_.count; }
  void restartClock(Steady::time_point from) {
    if (options_.timeoutSeconds) giveUpAt_ = from + fromSeconds(*options_.timeoutSeconds);
  }

  std::vector<AttachedSink> attached_;  // until openSinks takes them
  const Options& options_;
  const Timing timing_;
  const int stopFd_;
  LineWriter& out_;
  LineWriter& err_;
  const std::string label_;  // names the node in every line when one process polls many
  std::optional<Link> link_;
  // In the order they are told: the log first, as it is what must survive whatever happens
  // to standard output.
  std::vector<std::unique_ptr<ReadingSink>> sinks_;
  std::vector<CommandSource*> commands_;  // those of the sinks that take commands

  SwitchConfirmation switches_;
  UnaskedBytes unasked_;
  unsigned long readings_ = 0;
  std::optional<Steady::time_point> giveUpAt_;
  std::string lastProblem_;
  Steady::time_point lastAsked_{};  // when the last request went out

  // What this connection knows.
  size_t unanswered_ = 0;  // bytes sent since the last answered request
  Steady::time_point notBefore_{};
  std::optional<Steady::time_point> burstStart_;
  Steady::time_point lastUnasked_{};
  bool afterTimeout_ = false;
  bool answeredOnThisLink_ = false;
  std::string lostBecause_;
  milliseconds retryDelay_{timing_.firstRetry};
};

Monitor::Woken Monitor::waitUntil(Steady::time_point deadline, bool watchLink, bool watchCommands) {
  const bool giveUpFirst = giveUpAt_ && *giveUpAt_ <= deadline;
  const Steady::time_point until = giveUpFirst ? *giveUpAt_ : deadline;
  std::vector<pollfd> watched = {{stopFd_, POLLIN, 0}, {watchLink ? link_->fd() : -1, POLLIN, 0}};
  for (CommandSource* source : commands_) {
    watched.push_back({watchCommands ? source->wakeFd() : -1, POLLIN, 0});
  }
  for (;;) {
    for (pollfd& entry : watched) entry.revents = 0;
    const auto left = duration_cast<milliseconds>(until - Steady::now()).count();
    const int ready =
        ::poll(watched.data(), watched.size(), left > 0 ? static_cast<int>(left) + 1 : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (watched[0].revents) return Woken::Stopped;
    if (watched[1].revents) return Woken::Readable;
    for (size_t i = 2; i < watched.size(); ++i) {
      if (watched[i].revents) return Woken::Command;
    }
    if (Steady::now() >= until) return giveUpFirst ? Woken::GiveUp : Woken::Deadline;
  }
}

Monitor::Read Monitor::readSome(std::string& into) {
  char buffer[kReadChunk];
  ssize_t got;
  do {
    got = ::read(link_->fd(), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    into.append(buffer, static_cast<size_t>(got));
    return Read::Got;
  }
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::Got;
  lostBecause_ = got == 0 ? "closed by the node" : std::strerror(errno);
  return Read::Lost;
}

void Monitor::noteUnasked(std::string_view bytes, Steady::time_point at) {
  if (bytes.empty()) return;
  if (!burstStart_ || at - lastUnasked_ >= timing_.quietGap) burstStart_ = at;
  lastUnasked_ = at;
  notBefore_ = std::max(notBefore_, at + timing_.quietGap);
  unasked_.add(bytes, afterTimeout_);
}

void Monitor::tellUnasked(bool force) {
  if (const std::optional<std::string> summary = unasked_.summary(Steady::now(), force)) {
    say(*summary);
  }
}

Monitor::Settled Monitor::settleUntil(Steady::time_point nextPoll) {
  bool commandsWaiting = false;
  for (;;) {
    // A deadline already past still looks at the link once, so nothing waiting is missed.
    switch (waitUntil(std::max(nextPoll, notBefore_), true, !commandsWaiting)) {
      case Woken::Stopped:
        return Settled::Stopped;
      case Woken::GiveUp:
        return Settled::GiveUp;
      case Woken::Deadline:
        return Settled::Ready;
      case Woken::Command:
        // A switch asked for over MQTT goes out with a request now, once the link is quiet.
        nextPoll = std::min(nextPoll, Steady::now());
        if (Steady::now() >= notBefore_) return Settled::Ready;
        commandsWaiting = true;
        break;
      case Woken::Readable: {
        std::string bytes;
        if (readSome(bytes) == Read::Lost) return Settled::Lost;
        const Steady::time_point now = Steady::now();
        noteUnasked(bytes, now);
        if (burstStart_ && now - *burstStart_ >= timing_.quietLimit) return Settled::NeverQuiet;
        switch (waitUntil(now + timing_.drainPace, false)) {
          case Woken::Stopped:
            return Settled::Stopped;
          case Woken::GiveUp:
            return Settled::GiveUp;
          default:
            break;
        }
        break;
      }
    }
  }
}

Monitor::Reply Monitor::askForRecord(std::string& record) {
  record.clear();
  // Only a record says the node has taken what came before it, so no more than its queue
  // holds may be out at once; "1" goes last.
  const size_t room = kNodeReceiveQueue - unanswered_;
  std::string request = switches_.takeToSend(room - 1);
  for (CommandSource* source : commands_) {
    request += source->takeCommands(room - 1 - request.size());
  }
  request += kMeasureCommand;
  tellUnasked(false);
  if (!link_->send(request, lostBecause_)) return Reply::Lost;
  switches_.recordRequested();
  for (CommandSource* source : commands_) source->recordRequested();
  unanswered_ += request.size();
  afterTimeout_ = false;
  burstStart_.reset();

  const Steady::time_point asked = Steady::now();
  lastAsked_ = asked;
  Steady::time_point lastByte = asked;
  std::string received;
  for (;;) {
    if (const std::optional<size_t> length = wholeRecordLength(received, options_.layout)) {
      record = received.substr(0, *length);
      // The node sends one record for one "1": anything after it was not asked for.
      noteUnasked(std::string_view(received).substr(*length), lastByte);
      break;
    }
    const Steady::time_point deadline =
        received.empty() ? asked + timing_.replyTimeout : lastByte + timing_.quietGap;
    const Woken woken = waitUntil(deadline, true);
    if (woken == Woken::Stopped) return Reply::Stopped;
    if (woken == Woken::GiveUp) return Reply::GiveUp;
    if (woken == Woken::Deadline) {
      if (received.empty()) return Reply::Silent;
      record = received;
      break;
    }
    const size_t before = received.size();
    if (readSome(received) == Read::Lost) return Reply::Lost;
    if (received.size() > before) lastByte = Steady::now();
  }
  unanswered_ = 0;
  answeredOnThisLink_ = true;
  return Reply::Record;
}

Monitor::Reconnected Monitor::reconnect(const std::string& why, bool closedByUs) {
  tellUnasked(true);
  link_.reset();
  switches_.connectionLost();
  for (auto& sink : sinks_) sink->linkLost();
  unanswered_ = 0;
  notBefore_ = {};
  burstStart_.reset();
  afterTimeout_ = false;
  std::string reason = why;
  if (!closedByUs && !answeredOnThisLink_ && std::holds_alternative<TcpAddress>(options_.address)) {
    // The virtual node takes one client at a time and closes any other at once.
    reason += "; it had not answered yet: is another client connected?";
  }
  lastProblem_ = (closedByUs ? "closed the connection (" : "lost the connection (") + reason + ")";
  say((closedByUs ? "closed the connection to " : "lost the connection to ") + options_.node +
      " (" + reason + "); trying again in " + seconds(retryDelay_));
  return reopen();
}

Monitor::Reconnected Monitor::reopen() {
  for (;;) {
    const Woken woken = waitUntil(Steady::now() + retryDelay_, false);
    if (woken == Woken::Stopped) return Reconnected::Stopped;
    if (woken == Woken::GiveUp) return Reconnected::GiveUp;
    retryDelay_ = std::min(retryDelay_ * 2, timing_.longestRetry);
    auto opened = Link::open(options_.address, options_.baud);
    if (Link* link = std::get_if<Link>(&opened)) {
      link_.emplace(std::move(*link));
      answeredOnThisLink_ = false;
      say("reconnected to " + options_.node);
      return Reconnected::Yes;
    }
    lastProblem_ = "cannot reach the node (" + std::get<LinkFailure>(opened).reason + ")";
    say("cannot reach " + options_.node + " (" + std::get<LinkFailure>(opened).reason +
        "); trying again in " + seconds(retryDelay_));
  }
}

std::optional<int> Monitor::emit(const Reading& reading, WallClock::time_point time) {
  for (auto& sink : sinks_) {
    if (const std::optional<int> status = sink->reading(reading, time)) return finish(*status);
  }
  return std::nullopt;
}

int Monitor::giveUp() {
  std::string what;
  if (switches_.pending()) {
    what = switches_.describePending() + " not confirmed";
  } else {
    what = "no reading";
  }
  what += " within " + seconds(fromSeconds(*options_.timeoutSeconds));
  if (!lastProblem_.empty()) what += " (last: " + lastProblem_ + ")";
  say("gave up: " + what);
  return finish(kExitFailure);
}

// A signal ends an endless run as planned; a run with work left is not done.
int Monitor::stopped() {
  if (switches_.pending()) {
    say("stopped with " + switches_.describePending() + " not confirmed");
    return finish(kExitFailure);
  }
  if (options_.count && !done()) {
    say("stopped after " + std::to_string(readings_) + " of " + std::to_string(*options_.count) +
        " readings");
    return finish(kExitFailure);
  }
  return finish(kExitOk);
}

int Monitor::finish(int status) {
  tellUnasked(true);
  for (auto& sink : sinks_) {
    if (!sink->close()) status = kExitFailure;
  }
  sinks_.clear();
  commands_.clear();
  if (link_) link_->drain();
  if (const size_t lost = out_.flush(LineWriter::kCloseTimeout); lost > 0) {
    say(std::to_string(lost) + (lost == 1 ? " line" : " lines") +
        " of standard output not written: nobody read it");
  }
  return status;
}

std::optional<int> Monitor::openSinks() {
  if (options_.csvPath && options_.csvPath != kStandardOutput) {
    std::string error;
    std::optional<CsvLogSink> log = CsvLogSink::open(*options_.csvPath, sayer(), error);
    if (!log) {
      say("cannot use the log " + error);
      return kExitUsage;
    }
    sinks_.push_back(std::make_unique<CsvLogSink>(std::move(*log)));
  }
  const TerminalFormat format = options_.csvPath == kStandardOutput ? TerminalFormat::Csv
                                : options_.json                     ? TerminalFormat::Json
                                                                    : TerminalFormat::Readable;
  if (!options_.quiet) {
    sinks_.push_back(std::make_unique<TerminalSink>(out_, format, label_, sayer()));
  }

  // Before the node: a bridge that cannot work is a usage error, whatever the node does.
  if (options_.mqtt) {
    auto started = MqttBridge::start(options_, sayer());
    if (std::string* error = std::get_if<std::string>(&started)) {
      say("cannot bridge to MQTT: " + *error);
      return finish(kExitUsage);
    }
    std::unique_ptr<MqttBridge> bridge = std::move(std::get<std::unique_ptr<MqttBridge>>(started));
    commands_.push_back(bridge.get());
    sinks_.push_back(std::move(bridge));
  }
  for (AttachedSink& attached : attached_) {
    if (attached.commands) commands_.push_back(attached.commands);
    sinks_.push_back(std::move(attached.sink));
  }
  attached_.clear();
  return std::nullopt;
}

int Monitor::run() {
  if (options_.mqtt && options_.mqtt->haRemove) {
    return MqttBridge::retire(options_,
                              duration_cast<milliseconds>(fromSeconds(
                                  options_.timeoutSeconds.value_or(kDefaultTimeoutSeconds))),
                              sayer());
  }
  if (const std::optional<int> status = openSinks()) return *status;

  auto opened = Link::open(options_.address, options_.baud);
  if (const LinkFailure* failure = std::get_if<LinkFailure>(&opened)) {
    std::string hint;
    if (std::holds_alternative<SerialDevice>(options_.address) &&
        options_.node.find(':') != std::string::npos &&
        options_.node.find('/') == std::string::npos) {
      hint = " (a node on the network is given as tcp://HOST:PORT)";
    }
    if (!options_.waitForNode || failure->notALink) {
      say("cannot reach " + options_.node + ": " + failure->reason + hint);
      return finish(failure->notALink ? kExitUsage : kExitFailure);
    }
    // A service starts before its nodes are switched on or bound; it waits for them.
    lastProblem_ = "cannot reach the node (" + failure->reason + ")";
    say("cannot reach " + options_.node + " (" + failure->reason + "); trying again in " +
        seconds(retryDelay_));
    restartClock(Steady::now());
    const Reconnected again = reopen();
    if (again == Reconnected::Stopped) return stopped();
    if (again == Reconnected::GiveUp) return giveUp();
  } else {
    link_.emplace(std::move(std::get<Link>(opened)));
  }

  for (char command : options_.switchCommands) switches_.add(command);
  if (done() && !switches_.pending()) return finish(kExitOk);

  Steady::time_point nextPoll = Steady::now();
  restartClock(nextPoll);
  const auto nextBeat = [&] {
    // A request that a switch over MQTT brought forward keeps the beat.
    if (Steady::now() < nextPoll) return;
    // A request held back past its time (a quiet link waited for after a timeout, say) moves
    // the beat along, or the next would follow it at once.
    nextPoll = std::max(nextPoll, lastAsked_) + fromSeconds(options_.intervalSeconds);
    // After a slow reply, poll at once rather than in a burst.
    nextPoll = std::max(nextPoll, Steady::now());
  };
  for (;;) {
    const Settled settled = settleUntil(nextPoll);
    if (settled == Settled::Stopped) return stopped();
    if (settled == Settled::GiveUp) return giveUp();
    // Set when the monitor itself ends a connection that is of no use.
    std::optional<std::string> dropBecause;
    if (settled == Settled::NeverQuiet) {
      dropBecause = "it kept sending for " + seconds(timing_.quietLimit) + " without a pause";
    } else if (settled == Settled::Ready && unanswered_ >= kNodeReceiveQueue) {
      dropBecause = "it has not answered the last " + std::to_string(unanswered_) +
                    " bytes sent, as many as it can hold";
    }

    std::string record;
    const Reply reply =
        settled == Settled::Ready && !dropBecause ? askForRecord(record) : Reply::Lost;
    if (reply == Reply::Stopped) return stopped();
    if (reply == Reply::GiveUp) return giveUp();
    if (reply == Reply::Lost) {
      const Reconnected again =
          dropBecause ? reconnect(*dropBecause, true) : reconnect(lostBecause_, false);
      if (again == Reconnected::Stopped) return stopped();
      if (again == Reconnected::GiveUp) return giveUp();
      nextPoll = Steady::now();
      continue;
    }
    if (reply == Reply::Silent) {
      for (auto& sink : sinks_) sink->silent();
      lastProblem_ = "no reply to \"1\" within " + seconds(timing_.replyTimeout);
      say(lastProblem_);
      afterTimeout_ = true;
      notBefore_ = Steady::now() + timing_.settleAfterTimeout;
      nextBeat();
      continue;
    }

    const DecodeResult decoded = decodeRecord(record, options_.layout);
    if (!decoded.reading) {
      lastProblem_ = "unreadable reply " + quoted(record) + " (" + decoded.error + ")";
      say(lastProblem_);
      nextBeat();
      continue;
    }
    retryDelay_ = timing_.firstRetry;
    const WallClock::time_point now = WallClock::now();
    for (auto& sink : sinks_) sink->answered(*decoded.reading, now);
    const SwitchConfirmation::Outcome outcome = switches_.recordAnswered(decoded.reading->outputs);
    for (const OutputLevel& level : outcome.contradicted) {
      lastProblem_ = "output " + std::to_string(level.output) + " reads " +
                     (level.on ? "off" : "on") + " after it was switched " +
                     (level.on ? "on" : "off");
      say(lastProblem_ + "; switching it again");
    }
    if (switches_.pending()) {
      // Not a reading yet: polling starts once the outputs are where they were asked to be.
      if (outcome.contradicted.empty()) {
        nextPoll = Steady::now();
        restartClock(nextPoll);
      } else {
        nextBeat();
      }
      continue;
    }
    if (done()) return finish(kExitOk);  // --count 0: the switches were all there was to do
    if (lastAsked_ < nextPoll) {
      // Asked for ahead of time to carry a switch over MQTT: it confirms the switch, and is
      // neither printed nor counted, nor does it move the schedule.
      continue;
    }
    ++readings_;
    if (const std::optional<int> status = emit(*decoded.reading, now)) {
      return *status;
    }
    if (done()) return finish(kExitOk);
    lastProblem_.clear();
    nextBeat();
    restartClock(nextPoll);
  }
}

}  // namespace

int runMonitor(const Options& options, const Timing& timing, int stopFd, LineWriter& out,
               LineWriter& err, const std::string& label, std::vector<AttachedSink> attached) {
  return Monitor(options, timing, stopFd, out, err, label, std::move(attached)).run();
}

int runMonitor(const Options& options, const Timing& timing, int stopFd, std::FILE* out,
               std::FILE* err, const std::string& label, std::vector<AttachedSink> attached) {
  LineWriter errWriter(err, "standard error");
  LineWriter outWriter(out, "standard output", &errWriter);
  return runMonitor(options, timing, stopFd, outWriter, errWriter, label, std::move(attached));
}

}  // namespace orvane::monitor
