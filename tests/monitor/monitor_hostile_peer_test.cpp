// The monitor's run against peers that are silent, slow, garbling, streaming, refusing or
// forgetful: it always ends as --timeout says, never burns a processor, never floods its
// error output, never leaves a descriptor behind, and never calls a switch done that the node
// did not confirm. The run is driven in this process with short waits; the program itself
// only adds the command line and the signals.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <thread>

#include "command_line.h"
#include "fake_node.h"
#include "monitor.h"
#include "run_nodes.h"

namespace orvane::monitor::testing_support {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Every wait of the real program, shortened alike so that the cases take a second or two.
Timing shortWaits() {
  Timing timing;
  timing.replyTimeout = 300ms;
  timing.quietGap = 60ms;
  timing.settleAfterTimeout = 1000ms;
  timing.quietLimit = 500ms;
  timing.drainPace = 10ms;
  timing.summaryEvery = 5000ms;
  timing.firstRetry = 50ms;
  timing.longestRetry = 200ms;
  return timing;
}

int openDescriptors() {
  DIR* dir = ::opendir("/proc/self/fd");
  int count = 0;
  while (::readdir(dir)) ++count;
  ::closedir(dir);
  return count;
}

double threadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::vector<std::string> linesOf(const char* text, size_t length) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < length; ++i) {
    if (text[i] == '\n') {
      lines.push_back(std::exchange(line, {}));
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

struct RunResult {
  int status;
  std::vector<std::string> out;
  std::vector<std::string> err;
  Clock::duration took;
  double cpuShare;  // of the run's own thread, over the time it took
};

RunResult runAgainst(const FakeNode& node, const std::vector<std::string>& args,
                     const Timing& timing) {
  std::vector<std::string> words{"tcp://127.0.0.1:" + std::to_string(node.port())};
  words.insert(words.end(), args.begin(), args.end());
  const std::vector<std::string_view> views(words.begin(), words.end());
  const ParsedCommandLine parsed = parseCommandLine(views);
  if (!parsed.configuration) throw std::runtime_error(parsed.error);

  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  char* outText = nullptr;
  size_t outLength = 0;
  char* errText = nullptr;
  size_t errLength = 0;
  std::FILE* out = ::open_memstream(&outText, &outLength);
  std::FILE* err = ::open_memstream(&errText, &errLength);

  const Clock::time_point start = Clock::now();
  const double cpuStart = threadCpuSeconds();
  RunResult result{};
  result.status = runConfiguration(*parsed.configuration, timing, stop[0], out, err);
  result.took = Clock::now() - start;
  result.cpuShare =
      (threadCpuSeconds() - cpuStart) / std::chrono::duration<double>(result.took).count();

  std::fclose(out);
  std::fclose(err);
  result.out = linesOf(outText, outLength);
  result.err = linesOf(errText, errLength);
  std::free(outText);
  std::free(errText);
  ::close(stop[0]);
  ::close(stop[1]);
  return result;
}

std::string manySwitches() {
  std::string commands;
  for (int i = 0; i < 20; ++i) commands += "23";
  return commands + "6";
}

std::vector<std::string> manySetOptions() {
  std::vector<std::string> args;
  for (char command : manySwitches()) {
    const int output = (command - '0') / 2;
    args.push_back("--set");
    args.push_back(std::to_string(output) + (command % 2 == 0 ? "=on" : "=off"));
  }
  return args;
}

std::vector<std::string> with(std::vector<std::string> args, std::vector<std::string> more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

const std::string kRecord = "23.5,45.2,1013";
const std::string kNoise = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct HostileCase {
  const char* name;
  FakeNodeBehaviour peer;
  std::vector<std::string> args;
  int status;
  // Lines on standard output, each containing `eachReading`.
  size_t readings;
  std::string eachReading;
  // Each of these is in some line of standard error, which has at most `mostErrorLines`.
  std::vector<std::string> mentions;
  size_t mostErrorLines;
  // What the peer must have received, all connections together ("" : not looked at).
  std::string received = {};
  std::function<void(Timing&)> adjust = {};
  int leastConnections = 1;
  double mostCpuShare = 0.25;
  // Every two requests the peer received are at least this far apart (0: not looked at).
  std::chrono::milliseconds leastRequestGap{0};
};

// clang-format off
const HostileCase kHostileCases[] = {
    {"silent_peer_ends_by_the_timeout",
     {.readings = kRecord, .ignoreFirst = 1000},
     {"--count", "1", "--timeout", "2"},
     1, 0, "", {"no reply to \"1\" within 0.3 s", "gave up: no reading within 2 s (last: no reply"}, 4},
    {"garbling_peer_ends_by_the_timeout",
     {.readings = "23.5;45.2,1013"},
     {"--count", "1", "--timeout", "1", "--interval", "0.2"},
     1, 0, "", {"unreadable reply \"23.5;45.2,1013,0,0,0\"", "gave up: no reading within 1 s"}, 8},
    {"streaming_peer_is_summarised_and_dropped",
     {.readings = kRecord, .stream = kNoise},
     {"--count", "1", "--timeout", "2"},
     1, 0, "", {"bytes sent without a request, beginning \"", "kept sending for 0.5 s",
                "reconnected", "gave up"}, 20, "", {}, 2},
    // Each connection answers once and then floods, or trickles a byte every 10 ms: each is
    // dropped once it has not been quiet for 0.5 s, and the next one gives the next reading.
    {"flooding_after_each_reply_is_dropped_and_polling_goes_on",
     {.readings = kRecord, .stream = kNoise, .streamAfterReply = true},
     {"--count", "3", "--interval", "0.05", "--json"},
     0, 3, "\"temperature_c\":23.5", {"bytes sent without a request, beginning \"0123456789abcdef",
                                      "kept sending for 0.5 s", "reconnected"}, 12, "111", {}, 3},
    {"trickling_after_each_reply_is_dropped_and_polling_goes_on",
     {.readings = kRecord, .stream = "z", .streamPause = 10ms, .streamAfterReply = true},
     {"--count", "3", "--interval", "0.05", "--json"},
     0, 3, "\"temperature_c\":23.5", {"bytes sent without a request, beginning \"zzz",
                                      "kept sending for 0.5 s", "reconnected"}, 12, "111", {}, 3},
    {"late_reply_is_told_and_not_glued_to_the_next",
     {.readings = kRecord, .firstReplyDelay = 600ms},
     {"--count", "2", "--interval", "0.05", "--json"},
     0, 2, "\"temperature_c\":23.5",
     {"no reply to \"1\"",
      "ignored 20 bytes that came after the wait for a reply had ended: \"23.5,45.2,1013,0,0,0\""},
     2, "111"},
    // The reply timeout is longer than the interval, so the request after a timeout is already
    // due; it waits for a quiet link all the same. The one after it still waits its interval,
    // not counted from where the beat would have been.
    {"polls_after_a_late_reply_keep_their_interval",
     {.readings = kRecord, .firstReplyDelay = 1500ms},
     {"--count", "2", "--interval", "0.5", "--json"},
     0, 2, "\"temperature_c\":23.5",
     {"no reply to \"1\" within 1 s",
      "ignored 20 bytes that came after the wait for a reply had ended: \"23.5,45.2,1013,0,0,0\""},
     2, "111", [](Timing& t) { t.replyTimeout = 1000ms; }, 1, 0.25, 250ms},
    {"bytes_after_a_record_are_counted_not_dropped",
     {.readings = kRecord, .trailing = "#!"},
     {"--count", "3", "--interval", "0.05", "--json"},
     0, 3, "\"temperature_c\":23.5", {"ignored 2 bytes sent without a request: \"#!\""}, 2, "111"},
    {"two_records_in_one_read_are_taken_by_length",
     {.readings = kRecord, .trailing = "21.5,45.0,1013,0,0,0"},
     {"--count", "2", "--interval", "0.05", "--json"},
     0, 2, "\"temperature_c\":23.5",
     {"ignored 20 bytes sent without a request: \"21.5,45.0,1013,0,0,0\""}, 2, "11"},
    {"refusing_peer_leaves_the_switch_unconfirmed",
     {.readings = kRecord, .dropClients = true},
     {"--set", "1=on", "--count", "0", "--timeout", "1.5"},
     1, 0, "", {"is another client connected?", "gave up: output 1 on not confirmed within 1.5 s"},
     30, "", {}, 2},
    {"switches_lost_with_the_connection_are_sent_again",
     {.readings = kRecord, .closeOnRequestFirst = 1},
     {"--set", "1=on", "--set", "3=on", "--count", "1", "--json"},
     0, 1, "\"outputs\":[1,0,1]", {"lost the connection", "reconnected"}, 2, "261261", {}, 2},
    {"a_switch_the_record_contradicts_is_sent_again",
     {.readings = kRecord, .ignoreSwitchesFirst = 1},
     {"--set", "2=on", "--count", "1", "--json", "--interval", "0.05"},
     0, 1, "\"outputs\":[0,1,0]", {"output 2 reads off after it was switched on; switching it again"},
     1, "4141"},
    {"unanswered_switch_with_count_zero_fails",
     {.readings = kRecord, .ignoreFirst = 1000},
     {"--set", "1=on", "--count", "0", "--timeout", "1"},
     1, 0, "", {"gave up: output 1 on not confirmed within 1 s"}, 3},
    // 41 switches and the request would overflow the node's queue: they go out 30 at a time,
    // each batch closed by a "1", and only the record after the last batch is a reading.
    {"many_switches_never_overflow_the_queue",
     {.readings = kRecord},
     with(manySetOptions(), {"--count", "1", "--json"}),
     0, 1, "\"outputs\":[0,0,1]", {}, 0,
     manySwitches().substr(0, 30) + "1" + manySwitches().substr(30) + "1"},
    {"many_switches_in_the_layout_without_outputs",
     {.readings = "23.545.2101325.0", .withOutputs = false},
     with(manySetOptions(), {"--count", "1", "--json"}),
     0, 1, "\"outputs\":null", {}, 0,
     manySwitches().substr(0, 30) + "1" + manySwitches().substr(30) + "1"},
    // Unanswered requests pile up in the node; the link is opened afresh before a 32nd byte.
    {"requests_never_pile_up_past_the_queue",
     {.readings = kRecord, .ignoreFirst = 1000},
     {"--timeout", "2.5", "--interval", "0.01"},
     1, 0, "", {"it has not answered the last 31 bytes sent"}, 200, "",
     [](Timing& t) { t.replyTimeout = 10ms; t.settleAfterTimeout = 10ms; }, 2},
    // Hundreds of connections, each refused at once: nothing is left open.
    {"reconnects_by_the_hundred_leave_no_descriptor_behind",
     {.readings = kRecord, .dropClients = true},
     {"--count", "1", "--timeout", "1"},
     1, 0, "", {"gave up: no reading within 1 s"}, 100000, "",
     [](Timing& t) { t.firstRetry = 1ms; t.longestRetry = 1ms; }, 100, 1.0},
};
// clang-format on

void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class MonitorAgainstAHostilePeer : public testing::TestWithParam<HostileCase> {};

TEST_P(MonitorAgainstAHostilePeer, EndsAsItShouldWithoutFloodingOrBurning) {
  const HostileCase& c = GetParam();
  Timing timing = shortWaits();
  if (c.adjust) c.adjust(timing);
  const int descriptorsBefore = openDescriptors();
  RunResult run;
  std::string received;
  int connections = 0;
  size_t mostUnanswered = 0;
  size_t dropped = 0;
  std::vector<Clock::time_point> requestTimes;
  {
    auto node = FakeNode::onTcp(c.peer);
    run = runAgainst(*node, c.args, timing);
    received = node->received();
    requestTimes = node->requestTimes();
    connections = node->accepted();
    mostUnanswered = node->mostUnanswered();
    dropped = node->dropped();
  }
  std::string errors;
  for (const std::string& line : run.err) errors += line + "\n";
  SCOPED_TRACE(errors);

  EXPECT_EQ(run.status, c.status);
  ASSERT_EQ(run.out.size(), c.readings);
  for (const std::string& line : run.out) EXPECT_NE(line.find(c.eachReading), std::string::npos);
  for (const std::string& wanted : c.mentions) {
    bool found = false;
    for (const std::string& line : run.err) found = found || line.find(wanted) != std::string::npos;
    EXPECT_TRUE(found) << "no line mentions: " << wanted;
  }
  EXPECT_LE(run.err.size(), c.mostErrorLines);
  if (!c.received.empty()) {
    EXPECT_EQ(received, c.received);
  }
  EXPECT_GE(connections, c.leastConnections);
  if (c.leastRequestGap.count() > 0) {
    // Half the interval: a peer's scheduling delay cannot close the gap, two requests in a row
    // do.
    for (size_t i = 1; i < requestTimes.size(); ++i) {
      EXPECT_GE(requestTimes[i] - requestTimes[i - 1], c.leastRequestGap) << "request " << i + 1;
    }
  }
  // Never more bytes out than the node can hold, whatever the peer does.
  EXPECT_LE(mostUnanswered, 31u);
  EXPECT_EQ(dropped, 0u);
  // A run with --timeout ends soon after it; one without ends when its work is done.
  EXPECT_LT(run.took, 6s);
  // (A share of a few milliseconds says nothing.)
  if (run.took > 500ms) {
    EXPECT_LE(run.cpuShare, c.mostCpuShare);
  }
  EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

INSTANTIATE_TEST_SUITE_P(Peers, MonitorAgainstAHostilePeer, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<HostileCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace orvane::monitor::testing_support
