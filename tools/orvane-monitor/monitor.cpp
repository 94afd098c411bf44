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

}  // namespace

Monitor::Monitor(const NodeSetup& setup, const Timing& timing, int stopFd, LineWriter& out,
                 LineWriter& err, std::string label)
    : node_(setup.node),
      run_(setup.run),
      timing_(timing),
      stopFd_(stopFd),
      out_(out),
      err_(err),
      label_(std::move(label)),
      unasked_(timing.summaryEvery) {}

void Monitor::say(const std::string& message) {
  const std::string from = label_.empty() ? "" : label_ + ": ";
  err_.line("orvane-monitor: " + from + message);
}

void Monitor::sayRepeated(const std::string& kind, const std::string& message) {
  if (auto told = repeats_.pass(kind, message, Steady::now())) say(*told);
}

void Monitor::restartClock(Steady::time_point from) {
  if (run_.timeoutSeconds) giveUpAt_ = from + fromSeconds(*run_.timeoutSeconds);
}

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
  lostBecause_ = got == 0 ? "closed by the node" : link_->lossReason(errno);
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
    if (const std::optional<size_t> length = wholeRecordLength(received, node_.layout)) {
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
  if (!closedByUs && !answeredOnThisLink_ && std::holds_alternative<TcpAddress>(node_.address)) {
    // The virtual node takes one client at a time and closes any other at once.
    reason += "; it had not answered yet: is another client connected?";
  }
  lastProblem_ = (closedByUs ? "closed the connection (" : "lost the connection (") + reason + ")";
  say((closedByUs ? "closed the connection to " : "lost the connection to ") + node_.link + " (" +
      reason + "); trying again in " + seconds(retryDelay_));
  return reopen();
}

Monitor::Reconnected Monitor::reopen() {
  for (;;) {
    const Woken woken = waitUntil(Steady::now() + retryDelay_, false);
    if (woken == Woken::Stopped) return Reconnected::Stopped;
    if (woken == Woken::GiveUp) return Reconnected::GiveUp;
    retryDelay_ = std::min(retryDelay_ * 2, timing_.longestRetry);
    auto opened = Link::open(node_.address, node_.baud);
    if (Link* link = std::get_if<Link>(&opened)) {
      link_.emplace(std::move(*link));
      answeredOnThisLink_ = false;
      say("reconnected to " + node_.link);
      return Reconnected::Yes;
    }
    lastProblem_ = "cannot reach the node (" + std::get<LinkFailure>(opened).reason + ")";
    say("cannot reach " + node_.link + " (" + std::get<LinkFailure>(opened).reason +
        "); trying again in " + seconds(retryDelay_));
  }
}

int Monitor::giveUp() {
  std::string what;
  if (switches_.pending()) {
    what = switches_.describePending() + " not confirmed";
  } else {
    what = "no reading";
  }
  what += " within " + seconds(fromSeconds(*run_.timeoutSeconds));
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
  if (run_.count && !done()) {
    say("stopped after " + std::to_string(readings_) + " of " + std::to_string(*run_.count) +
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
  endTurn();
  if (const size_t lost = out_.flush(LineWriter::kCloseTimeout); lost > 0) {
    say(std::to_string(lost) + (lost == 1 ? " line" : " lines") +
        " of standard output not written: nobody read it");
  }
  return status;
}

std::optional<int> Monitor::openSinks() {
  if (run_.csvPath && run_.csvPath != kStandardOutput) {
    std::string error;
    // A service keeps polling and publishing through a log that fails later.
    std::optional<CsvLogSink> log =
        CsvLogSink::open(*run_.csvPath, sayer(), error, run_.waitForNode);
    if (!log) {
      say("cannot use the log " + error);
      return kExitUsage;
    }
    sinks_.push_back(std::make_shared<CsvLogSink>(std::move(*log)));
  }
  const TerminalFormat format = run_.csvPath == kStandardOutput ? TerminalFormat::Csv
                                : run_.json                     ? TerminalFormat::Json
                                                                : TerminalFormat::Readable;
  if (!run_.quiet) {
    sinks_.push_back(std::make_shared<TerminalSink>(out_, format, label_, sayer()));
  }
  return std::nullopt;
}

void Monitor::addSink(std::shared_ptr<ReadingSink> sink, CommandSource* commands) {
  sinks_.push_back(std::move(sink));
  if (commands) commands_.push_back(commands);
}

std::optional<int> Monitor::connectFirst() {
  auto opened = Link::open(node_.address, node_.baud);
  if (Link* link = std::get_if<Link>(&opened)) {
    link_.emplace(std::move(*link));
    return std::nullopt;
  }
  const LinkFailure& failure = std::get<LinkFailure>(opened);
  std::string hint;
  if (std::holds_alternative<SerialDevice>(node_.address) &&
      node_.link.find(':') != std::string::npos && node_.link.find('/') == std::string::npos) {
    hint = " (a node on the network is given as tcp://HOST:PORT)";
  }
  if (!run_.waitForNode || failure.notALink) {
    say("cannot reach " + node_.link + ": " + failure.reason + hint);
    return finish(failure.notALink ? kExitUsage : kExitFailure);
  }
  // A service starts before its nodes are switched on or bound; it waits for them.
  lastProblem_ = "cannot reach the node (" + failure.reason + ")";
  say("cannot reach " + node_.link + " (" + failure.reason + "); trying again in " +
      seconds(retryDelay_));
  restartClock(Steady::now());
  const Reconnected again = reopen();
  if (again == Reconnected::Stopped) return stopped();
  if (again == Reconnected::GiveUp) return giveUp();
  return std::nullopt;
}

int Monitor::run() {
  // A node taking turns connects for each poll, in the loop.
  if (!turns_) {
    if (const std::optional<int> status = connectFirst()) return *status;
  }
  for (char command : run_.switchCommands) switches_.add(command);
  if (done() && !switches_.pending()) return finish(kExitOk);
  nextPoll_ = Steady::now();
  restartClock(nextPoll_);
  for (;;) {
    if (turns_ && !link_) {
      const Turn turn = takeTurn();
      if (turn == Turn::Stopped) return stopped();
      if (turn == Turn::GiveUp) return giveUp();
      if (turn == Turn::Missed) continue;
    }
    if (const std::optional<int> status = pollOnce()) return *status;
    // Switches not yet confirmed keep the link of this turn for the record asked for at once;
    // one that must wait for the next beat waits without the link.
    if (!switches_.pending() || nextPoll_ > Steady::now()) endTurn();
  }
}

Monitor::Turn Monitor::takeTurn() {
  const Steady::time_point due = std::max(nextPoll_, retryAt_.value_or(nextPoll_));
  // The bridge hands each output at most one command a second: a command still waiting for
  // its second must not bring turn after turn.
  const bool watchCommands = Steady::now() >= commandTurnAt_ + std::chrono::seconds(1);
  const Woken woken = waitUntil(due, false, watchCommands);
  if (woken == Woken::Stopped) return Turn::Stopped;
  if (woken == Woken::GiveUp) return Turn::GiveUp;
  if (woken == Woken::Command) commandTurnAt_ = Steady::now();
  const Steady::time_point asked = Steady::now();
  if (!turns_->take(stopFd_)) return Turn::Stopped;
  const Steady::time_point taken = Steady::now();
  // Said at most once a minute: how far the adapter's links hold this node behind.
  const Steady::duration waited = taken - asked;
  if (waited > fromSeconds(run_.intervalSeconds) / 2 &&
      (!lateSaidAt_ || taken - *lateSaidAt_ >= std::chrono::minutes(1))) {
    lateSaidAt_ = taken;
    say("waited " + seconds(waited) +
        " for a free Bluetooth link (more bt:// nodes than the adapter keeps links): readings "
        "come later than every " +
        seconds(fromSeconds(run_.intervalSeconds)));
  }
  auto opened = Link::open(node_.address, node_.baud);
  if (const LinkFailure* failure = std::get_if<LinkFailure>(&opened)) {
    turns_->give();
    turnFailed("cannot reach", failure->reason);
    return Turn::Missed;
  }
  link_.emplace(std::move(std::get<Link>(opened)));
  answeredOnThisLink_ = false;
  retryAt_.reset();
  if (away_) say("reconnected to " + node_.link);
  away_ = false;
  return Turn::Taken;
}

void Monitor::endTurn() {
  if (!turns_ || !link_) return;
  tellUnasked(true);
  link_.reset();
  switches_.connectionLost();
  unanswered_ = 0;
  notBefore_ = {};
  burstStart_.reset();
  afterTimeout_ = false;
  turns_->give();
}

void Monitor::turnFailed(const std::string& what, const std::string& why) {
  endTurn();
  if (!away_) {
    for (auto& sink : sinks_) sink->linkLost();
  }
  away_ = true;
  lastProblem_ = what + " the node (" + why + ")";
  say(what + " " + node_.link + " (" + why + "); trying again in " + seconds(retryDelay_));
  retryAt_ = Steady::now() + retryDelay_;
  retryDelay_ = std::min(retryDelay_ * 2, timing_.longestRetry);
}

std::optional<int> Monitor::pollOnce() {
  const Settled settled = settleUntil(nextPoll_);
  if (settled == Settled::Stopped) return stopped();
  if (settled == Settled::GiveUp) return giveUp();
  const std::optional<std::string> dropBecause = uselessConnection(settled);
  std::string record;
  const Reply reply =
      settled == Settled::Ready && !dropBecause ? askForRecord(record) : Reply::Lost;
  switch (reply) {
    case Reply::Stopped:
      return stopped();
    case Reply::GiveUp:
      return giveUp();
    case Reply::Lost:
      return connectAgain(dropBecause);
    case Reply::Silent:
      noAnswer();
      return std::nullopt;
    case Reply::Record:
      break;
  }
  return answered(record);
}

std::optional<std::string> Monitor::uselessConnection(Settled settled) const {
  if (settled == Settled::NeverQuiet) {
    return "it kept sending for " + seconds(timing_.quietLimit) + " without a pause";
  }
  if (settled == Settled::Ready && unanswered_ >= kNodeReceiveQueue) {
    return "it has not answered the last " + std::to_string(unanswered_) +
           " bytes sent, as many as it can hold";
  }
  return std::nullopt;
}

std::optional<int> Monitor::connectAgain(const std::optional<std::string>& dropBecause) {
  if (turns_) {
    turnFailed(dropBecause ? "closed the connection to" : "lost the connection to",
               dropBecause ? *dropBecause : lostBecause_);
    nextPoll_ = Steady::now();
    return std::nullopt;
  }
  const Reconnected again =
      dropBecause ? reconnect(*dropBecause, true) : reconnect(lostBecause_, false);
  if (again == Reconnected::Stopped) return stopped();
  if (again == Reconnected::GiveUp) return giveUp();
  nextPoll_ = Steady::now();
  return std::nullopt;
}

void Monitor::noAnswer() {
  for (auto& sink : sinks_) sink->silent();
  lastProblem_ = "no reply to \"1\" within " + seconds(timing_.replyTimeout);
  sayRepeated("no reply", lastProblem_);
  afterTimeout_ = true;
  notBefore_ = Steady::now() + timing_.settleAfterTimeout;
  nextBeat();
}

void Monitor::nextBeat() {
  // A request that a switch over MQTT brought forward keeps the beat.
  if (Steady::now() < nextPoll_) return;
  // A request held back past its time (a quiet link waited for after a timeout, say) moves
  // the beat along, or the next would follow it at once.
  nextPoll_ = std::max(nextPoll_, lastAsked_) + fromSeconds(run_.intervalSeconds);
  // After a slow reply, poll at once rather than in a burst.
  nextPoll_ = std::max(nextPoll_, Steady::now());
}

std::optional<int> Monitor::answered(const std::string& record) {
  const DecodeResult decoded = decodeRecord(record, node_.layout);
  if (!decoded.reading) {
    lastProblem_ = "unreadable reply " + quoted(record) + " (" + decoded.error + ")";
    sayRepeated("unreadable", lastProblem_);
    nextBeat();
    return std::nullopt;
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
      nextPoll_ = Steady::now();
      restartClock(nextPoll_);
    } else {
      nextBeat();
    }
    return std::nullopt;
  }
  if (done()) return finish(kExitOk);  // a count of 0: the switches were all there was to do
  // Asked for ahead of time to carry a switch over MQTT: it confirms the switch, and is neither
  // printed nor counted, nor does it move the schedule.
  if (lastAsked_ < nextPoll_) return std::nullopt;
  return counted(*decoded.reading, now);
}

// Prints and logs one reading; an exit status when the run cannot go on or is done.
std::optional<int> Monitor::counted(const Reading& reading, WallClock::time_point time) {
  ++readings_;
  for (auto& sink : sinks_) {
    if (const std::optional<int> status = sink->reading(reading, time)) return finish(*status);
  }
  if (done()) return finish(kExitOk);
  lastProblem_.clear();
  nextBeat();
  restartClock(nextPoll_);
  return std::nullopt;
}

}  // namespace orvane::monitor
