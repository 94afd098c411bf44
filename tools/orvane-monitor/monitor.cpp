#include "monitor.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "csv_log.h"
#include "format.h"
#include "link.h"
#include "mqtt_bridge.h"
#include "record.h"

namespace orvane::monitor {
namespace {

using Steady = std::chrono::steady_clock;
using std::chrono::duration_cast;
using std::chrono::milliseconds;

constexpr char kMeasureCommand = '1';

// Shows a received text with anything unprintable escaped, for a message about it.
std::string quoted(std::string_view bytes) {
  std::string text = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    }
  }
  return text + "\"";
}

std::string seconds(milliseconds ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms.count()) / 1000.0);
  return text;
}

class Monitor {
 public:
  Monitor(const Options& options, const Timing& timing, int stopFd, std::FILE* out, std::FILE* err)
      : options_(options), timing_(timing), stopFd_(stopFd), out_(out), err_(err) {}

  int run();

 private:
  enum class Woken { Deadline, Readable, Stopped, Command };
  enum class Idle { Elapsed, Lost, Stopped };
  enum class Reply { Record, Silent, Lost, Stopped };

  void say(const std::string& message) {
    std::fprintf(err_, "orvane-monitor: %s\n", message.c_str());
    std::fflush(err_);
  }

  // With `watchCommands`, switch commands from the MQTT bridge end the wait too.
  Woken waitUntil(Steady::time_point deadline, bool watchLink, bool watchCommands = false);
  // Reads what the link has, appending to `into`; false when the link has gone.
  bool readSome(std::string& into);
  // Spends the time until the next poll, throwing away anything the node sent unasked.
  Idle idleUntil(Steady::time_point deadline);
  Reply askForRecord(std::string& record);
  bool reconnect();
  // Prints and logs one reading; an exit status when the run cannot go on.
  std::optional<int> emit(const Reading& reading, WallClock::time_point time);
  int finish(int status);

  const Options& options_;
  const Timing timing_;
  const int stopFd_;
  std::FILE* const out_;
  std::FILE* const err_;
  std::optional<Link> link_;
  std::optional<CsvLog> csv_;
  std::unique_ptr<MqttBridge> bridge_;
  std::string lostBecause_;
  bool answeredOnThisLink_ = false;
  milliseconds retryDelay_{timing_.firstRetry};
};

Monitor::Woken Monitor::waitUntil(Steady::time_point deadline, bool watchLink, bool watchCommands) {
  for (;;) {
    pollfd watched[3] = {{stopFd_, POLLIN, 0},
                         {watchLink ? link_->fd() : -1, POLLIN, 0},
                         {watchCommands && bridge_ ? bridge_->wakeFd() : -1, POLLIN, 0}};
    const auto left = duration_cast<milliseconds>(deadline - Steady::now()).count();
    const int ready = ::poll(watched, 3, left > 0 ? static_cast<int>(left) + 1 : 0);
    if (ready < 0 && errno == EINTR) continue;
    if (watched[0].revents) return Woken::Stopped;
    if (watched[1].revents) return Woken::Readable;
    if (watched[2].revents) return Woken::Command;
    if (Steady::now() >= deadline) return Woken::Deadline;
  }
}

bool Monitor::readSome(std::string& into) {
  char buffer[256];
  ssize_t got;
  do {
    got = ::read(link_->fd(), buffer, sizeof buffer);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    // No record is longer; whatever a misbehaving link sends beyond that is noise.
    const size_t room = kMaxRecordLength - std::min(kMaxRecordLength, into.size());
    into.append(buffer, std::min(room, static_cast<size_t>(got)));
    return true;
  }
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
  lostBecause_ = got == 0 ? "closed by the node" : std::strerror(errno);
  return false;
}

Monitor::Idle Monitor::idleUntil(Steady::time_point deadline) {
  for (;;) {
    switch (waitUntil(deadline, true, true)) {
      case Woken::Stopped:
        return Idle::Stopped;
      case Woken::Deadline:
      case Woken::Command:  // a switch asked for over MQTT goes out with a request at once
        return Idle::Elapsed;
      case Woken::Readable: {
        std::string unasked;
        if (!readSome(unasked)) return Idle::Lost;
        if (!unasked.empty()) say("ignored " + quoted(unasked) + " sent without a request");
        break;
      }
    }
  }
}

// Sends "1" and collects the reply until its layout says it is whole, the link falls quiet,
// or the node never starts answering.
Monitor::Reply Monitor::askForRecord(std::string& record) {
  record.clear();
  // Switch commands go ahead of the request on the same connection, so its answer confirms
  // them.
  const std::string request = (bridge_ ? bridge_->takeCommands() : "") + kMeasureCommand;
  if (!link_->send(request, lostBecause_)) return Reply::Lost;
  const Steady::time_point asked = Steady::now();
  Steady::time_point lastByte = asked;
  while (!recordComplete(record, options_.layout)) {
    const Steady::time_point deadline =
        record.empty() ? asked + timing_.replyTimeout : lastByte + timing_.quietGap;
    switch (waitUntil(deadline, true)) {
      case Woken::Stopped:
        return Reply::Stopped;
      case Woken::Deadline:
      case Woken::Command:
        return record.empty() ? Reply::Silent : Reply::Record;
      case Woken::Readable: {
        const size_t before = record.size();
        if (!readSome(record)) return Reply::Lost;
        if (record.size() > before) {
          lastByte = Steady::now();
          answeredOnThisLink_ = true;
          retryDelay_ = timing_.firstRetry;
        }
        break;
      }
    }
  }
  return Reply::Record;
}

// The wait grows with every attempt and is only set back once the node has answered again,
// so a node that accepts and drops at once is not hammered either.
bool Monitor::reconnect() {
  link_.reset();
  std::string why = lostBecause_;
  if (!answeredOnThisLink_ && std::holds_alternative<TcpAddress>(options_.address)) {
    // The virtual node takes one client at a time and closes any other at once.
    why += "; it had not answered yet: is another client connected?";
  }
  say("lost the connection to " + options_.node + " (" + why + "); trying again in " +
      seconds(retryDelay_));
  for (;;) {
    if (waitUntil(Steady::now() + retryDelay_, false) == Woken::Stopped) return false;
    retryDelay_ = std::min(retryDelay_ * 2, timing_.longestRetry);
    auto opened = Link::open(options_.address, options_.baud);
    if (Link* link = std::get_if<Link>(&opened)) {
      link_.emplace(std::move(*link));
      answeredOnThisLink_ = false;
      say("reconnected to " + options_.node);
      return true;
    }
    say("cannot reach " + options_.node + " (" + std::get<std::string>(opened) +
        "); trying again in " + seconds(retryDelay_));
  }
}

std::optional<int> Monitor::emit(const Reading& reading, WallClock::time_point time) {
  // The log first: it is what must survive whatever happens to standard output.
  std::string error;
  if (csv_ && !csv_->append(csvRow(reading, time), error)) {
    say("cannot write the log: " + error);
    return finish(kExitFailure);
  }
  const std::string line = options_.json ? jsonLine(reading, time) : readableLine(reading, time);
  if (std::fprintf(out_, "%s\n", line.c_str()) < 0 || std::fflush(out_) != 0) {
    // Whoever read the output has gone (e.g. `| head`): nothing left to do.
    if (errno == EPIPE) return finish(kExitOk);
    say(std::string("cannot write the readings: ") + std::strerror(errno));
    return finish(kExitFailure);
  }
  return std::nullopt;
}

int Monitor::finish(int status) {
  std::string error;
  if (csv_ && !csv_->close(error)) {
    say("cannot write the log: " + error);
    status = kExitFailure;
  }
  csv_.reset();
  if (bridge_) bridge_->stop();
  if (link_) link_->drain();
  return status;
}

int Monitor::run() {
  auto opened = Link::open(options_.address, options_.baud);
  if (std::string* error = std::get_if<std::string>(&opened)) {
    std::string hint;
    if (std::holds_alternative<SerialDevice>(options_.address) &&
        options_.node.find(':') != std::string::npos &&
        options_.node.find('/') == std::string::npos) {
      hint = " (a node on the network is given as tcp://HOST:PORT)";
    }
    say("cannot reach " + options_.node + ": " + *error + hint);
    return kExitUsage;
  }
  link_.emplace(std::move(std::get<Link>(opened)));

  if (options_.csvPath) {
    std::string error;
    csv_ = CsvLog::open(*options_.csvPath, error);
    if (!csv_) {
      say("cannot use the log " + error);
      return kExitUsage;
    }
  }

  if (options_.mqtt) {
    auto started = MqttBridge::start(options_, err_);
    if (std::string* error = std::get_if<std::string>(&started)) {
      say("cannot bridge to MQTT: " + *error);
      return finish(kExitUsage);
    }
    bridge_ = std::move(std::get<std::unique_ptr<MqttBridge>>(started));
  }

  if (!options_.switchCommands.empty() && !link_->send(options_.switchCommands, lostBecause_)) {
    say("cannot reach " + options_.node + ": " + lostBecause_);
    return finish(kExitUsage);
  }

  unsigned long readings = 0;
  Steady::time_point nextPoll = Steady::now();
  while (!options_.count || readings < *options_.count) {
    const Idle idle = idleUntil(nextPoll);
    std::string record;
    const Reply reply = idle == Idle::Stopped ? Reply::Stopped
                        : idle == Idle::Lost  ? Reply::Lost
                                              : askForRecord(record);
    switch (reply) {
      case Reply::Stopped:
        return finish(kExitOk);
      case Reply::Lost:
        if (bridge_) bridge_->linkLost();
        if (!reconnect()) return finish(kExitOk);
        nextPoll = Steady::now();
        continue;
      case Reply::Silent:
        if (bridge_) bridge_->silent();
        say("no reply to \"1\" within " + seconds(timing_.replyTimeout));
        break;
      case Reply::Record: {
        const DecodeResult decoded = decodeRecord(record, options_.layout);
        if (decoded.reading) {
          ++readings;
          const WallClock::time_point now = WallClock::now();
          if (bridge_) bridge_->answered(*decoded.reading, now);
          if (const std::optional<int> status = emit(*decoded.reading, now)) {
            return *status;
          }
        } else {
          say("unreadable reply " + quoted(record) + " (" + decoded.error + ")");
        }
        break;
      }
    }
    // Keep to the interval's beat; after a slow reply, poll at once rather than in a burst.
    nextPoll +=
        duration_cast<Steady::duration>(std::chrono::duration<double>(options_.intervalSeconds));
    nextPoll = std::max(nextPoll, Steady::now());
  }
  return finish(kExitOk);
}

}  // namespace

int runMonitor(const Options& options, const Timing& timing, int stopFd, std::FILE* out,
               std::FILE* err) {
  return Monitor(options, timing, stopFd, out, err).run();
}

}  // namespace orvane::monitor
