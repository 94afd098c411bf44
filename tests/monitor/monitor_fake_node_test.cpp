// orvane-monitor as a user runs it, against a stand-in node over TCP and over a pty.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "child_process.h"
#include "fake_node.h"
#include "loopback_ports.h"

namespace orvane::monitor::testing_support {
namespace {

using namespace std::chrono_literals;
using Stream = ChildProcess::Stream;

// The program's path must come first, as the child is started from the first element.
std::vector<std::string> monitorArgs(std::initializer_list<std::string> args) {
  std::vector<std::string> argv{ORVANE_MONITOR_PATH};
  argv.insert(argv.end(), args);
  return argv;
}

// Asks the node for its port, because onTcp() by default takes whichever one is free.
std::string tcpAddress(const FakeNode& node) {
  return "tcp://127.0.0.1:" + std::to_string(node.port());
}

// A JSON line without its "time" member, which the test cannot know.
std::string withoutTime(const std::string& line) {
  // Cuts from the start of the line through the quote and comma that end the time value, then puts
  // the brace back: {"time":"T","a":1} becomes {"a":1}. A line that does not begin with a time
  // comes back unchanged, so a comparison with it fails visibly.
  const std::string prefix = "{\"time\":\"";
  if (line.rfind(prefix, 0) != 0) return line;
  const size_t end = line.find("\",", prefix.size());
  // Not "{" + line.substr(...): g++ 12 warns falsely (-Wrestrict) on that at -O3.
  return end == std::string::npos ? line : std::string("{").append(line, end + 2);
}

// One node behaviour with the JSON expected from it, written without the time so that it can be
// compared with withoutTime()'s result.
struct LayoutCase {
  const char* name;
  FakeNodeBehaviour node;
  std::vector<std::string> extraArgs;
  std::string json;
};

// Where outputs are shown, the fake appends its levels, so the first record goes out as
// "23.5,45.2,1013,0,0,0" and its 1013 hPa is expected as 101300 Pa. In the second,
// "-12.45.298765.4" divides into "-12.", "45.2" and "98765.4"; the first has lost its decimal,
// which is why temperature is listed as cut.
const LayoutCase kLayoutCases[] = {
    {"Orvane",
     {.readings = "23.5,45.2,1013"},
     {},
     R"({"temperature_c":23.5,"humidity_pct":45.2,"pressure_pa":101300,"outputs":[0,0,0],)"
     R"("cut":[],"sensor":true})"},
    {"Orvane_I2C1",
     {.readings = "-12.45.298765.4", .withOutputs = false},
     {"--layout", "Orvane_I2C1"},
     R"({"temperature_c":-12,"humidity_pct":45.2,"pressure_pa":98765.4,"outputs":null,)"
     R"("cut":["temperature"],"sensor":true})"},
    // Pieces 50 ms apart are one record: the layout says when it is whole.
    {"Orvane_I2C1_in_pieces",
     {.readings = "23.545.2101325.0", .withOutputs = false, .splitAt = {3, 9, 15}, .pause = 50ms},
     {},
     R"({"temperature_c":23.5,"humidity_pct":45.2,"pressure_pa":101325.0,"outputs":null,)"
     R"("cut":[],"sensor":true})"},
    {"absent_sensor",
     {.readings = " 0.0, 0.0,   0"},
     {},
     R"({"temperature_c":null,"humidity_pct":null,"pressure_pa":null,"outputs":[0,0,0],)"
     R"("cut":[],"sensor":false})"},
};

TEST(MonitorAgainstAFakeNode, PrintsWhatTheNodeSentInEitherLayout) {
  for (const LayoutCase& c : kLayoutCases) {
    SCOPED_TRACE(c.name);
    auto node = FakeNode::onTcp(c.node);
    std::vector<std::string> argv =
        monitorArgs({tcpAddress(*node), "--json", "--count", "2", "--interval", "0.1"});
    argv.insert(argv.end(), c.extraArgs.begin(), c.extraArgs.end());
    ChildProcess monitor(argv);
    ASSERT_EQ(monitor.wait(10s), 0);
    ASSERT_EQ(monitor.lines(Stream::Out).size(), 2u);
    for (const std::string& line : monitor.lines(Stream::Out)) {
      EXPECT_EQ(withoutTime(line), c.json);
    }
    // The message is evaluated only when the check fails, that is, when there is a first line to
    // index.
    EXPECT_TRUE(monitor.lines(Stream::Err).empty()) << monitor.lines(Stream::Err)[0];
    // Two readings cost exactly two requests. The node is new for each case, so nothing from an
    // earlier case is counted.
    EXPECT_EQ(node->received(), "11");
  }
}

TEST(MonitorAgainstAFakeNode, SwitchesOutputsOnceBeforePolling) {
  auto node = FakeNode::onTcp({.readings = "23.5,45.2,1013"});
  ChildProcess monitor(monitorArgs({tcpAddress(*node), "--set", "1=on", "--set", "2=on", "--set",
                                    "1=off", "--json", "--count", "2", "--interval", "0.1"}));
  ASSERT_EQ(monitor.wait(10s), 0);
  // The switches go out in command-line order and are not merged, although output 1 appears twice:
  // "2" is 1=on, "4" is 2=on and "3" is 1=off, followed by two requests. Hence the first record
  // already shows only output 2 on.
  EXPECT_EQ(node->received(), "24311");
  ASSERT_EQ(monitor.lines(Stream::Out).size(), 2u);
  EXPECT_NE(monitor.lines(Stream::Out)[0].find("\"outputs\":[0,1,0]"), std::string::npos)
      << monitor.lines(Stream::Out)[0];
}

// The switches are confirmed by one record asked for after them, which is not printed.
TEST(MonitorAgainstAFakeNode, CountZeroOnlySwitches) {
  auto node = FakeNode::onTcp({.readings = "23.5,45.2,1013"});
  ChildProcess monitor(
      monitorArgs({tcpAddress(*node), "--set", "3=on", "--set", "2=off", "--count", "0"}));
  ASSERT_EQ(monitor.wait(10s), 0);
  // "6" is 3=on, "5" is 2=off, and the "1" is the confirming request.
  EXPECT_EQ(node->received(), "651");
  EXPECT_TRUE(monitor.lines(Stream::Out).empty());
  EXPECT_TRUE(monitor.lines(Stream::Err).empty()) << monitor.lines(Stream::Err)[0];
}

TEST(MonitorAgainstAFakeNode, AnUnansweredRequestIsReportedAndPollingGoesOn) {
  // The first request is swallowed and the second answered. One complaint and one reading are
  // expected, so the unanswered request does not use up the count of 1.
  auto node = FakeNode::onTcp({.readings = "23.5,45.2,1013", .ignoreFirst = 1});
  ChildProcess monitor(monitorArgs({tcpAddress(*node), "--count", "1", "--interval", "0.1"}));
  ASSERT_EQ(monitor.wait(10s), 0);
  ASSERT_EQ(monitor.lines(Stream::Err).size(), 1u);
  EXPECT_NE(monitor.lines(Stream::Err)[0].find("no reply"), std::string::npos);
  ASSERT_EQ(monitor.lines(Stream::Out).size(), 1u);
  EXPECT_NE(monitor.lines(Stream::Out)[0].find("temperature 23.5 °C"), std::string::npos);
}

TEST(MonitorAgainstAFakeNode, AGarbledReplyIsReportedNotPrinted) {
  // A semicolon stands where the first comma belongs. The fake still appends its output levels, so
  // the complaint below must quote the record as sent, ending in ",0,0,0".
  auto node = FakeNode::onTcp({.readings = "23.5;45.2,1013"});
  ChildProcess monitor(monitorArgs({tcpAddress(*node), "--interval", "0.1"}));
  const auto complaint = monitor.waitForLineContaining(Stream::Err, "unreadable reply", 5s);
  ASSERT_TRUE(complaint);
  EXPECT_NE(complaint->find("\"23.5;45.2,1013,0,0,0\""), std::string::npos) << *complaint;
  // Without --count the monitor would poll for ever; the interrupt is its regular end, with status
  // 0.
  monitor.signal(SIGINT);
  EXPECT_EQ(monitor.wait(5s), 0);
  EXPECT_TRUE(monitor.lines(Stream::Out).empty());
}

TEST(MonitorAgainstAFakeNode, ReconnectsToARestartedNodeAndGoesOnPolling) {
  auto node = FakeNode::onTcp({.readings = "23.5,45.2,1013"});
  // Kept because the restarted node has to listen where the monitor goes on trying.
  const uint16_t port = node->port();
  ChildProcess monitor(monitorArgs({tcpAddress(*node), "--json", "--interval", "0.1"}));
  ASSERT_TRUE(monitor.waitForLineContaining(Stream::Out, "23.5", 5s));

  // Closes the listener as well as the client, so attempts to reconnect fail until a node listens
  // on the port again.
  node->stop();
  ASSERT_TRUE(monitor.waitForLineContaining(Stream::Err, "lost the connection", 5s));
  // Down long enough for at least one failed attempt.
  std::this_thread::sleep_for(1200ms);
  // The new node is built before the old one is destroyed. That works on the same port because
  // stop() has already closed the old listener. Its temperature differs, so the 24.0 awaited below
  // can only come from the new node.
  node = FakeNode::onTcp({.readings = "24.0,45.2,1013"}, port);

  ASSERT_TRUE(monitor.waitForLineContaining(Stream::Err, "reconnected", 10s));
  EXPECT_TRUE(monitor.waitForLineContaining(Stream::Out, "\"temperature_c\":24.0", 5s));
  monitor.signal(SIGINT);
  EXPECT_EQ(monitor.wait(5s), 0);
  bool triedAgain = false;
  for (const std::string& line : monitor.lines(Stream::Err)) {
    // Waits begin at 0.5 s and double, so a wait of 1 s shows that an attempt failed after the
    // connection was lost.
    triedAgain = triedAgain || line.find("trying again in 1 s") != std::string::npos;
  }
  EXPECT_TRUE(triedAgain) << "no backoff seen";
}

TEST(MonitorAgainstAFakeNode, ANodeThatDropsEveryClientIsRetriedLessAndLessOften) {
  auto node = FakeNode::onTcp({.readings = "23.5,45.2,1013", .dropClients = true});
  ChildProcess monitor(monitorArgs({tcpAddress(*node), "--interval", "0.1"}));
  // This message follows the third dropped connection. Interrupting during the 2 s wait it
  // announces keeps a fourth attempt from spoiling the exact count below.
  ASSERT_TRUE(monitor.waitForLineContaining(Stream::Err, "trying again in 2 s", 5s));
  monitor.signal(SIGINT);
  EXPECT_EQ(monitor.wait(5s), 0);
  // At start, after 0.5 s and after another 1 s: each connection that never answered doubles
  // the wait before the next.
  EXPECT_EQ(node->accepted(), 3);
  ASSERT_FALSE(monitor.lines(Stream::Err).empty());
  EXPECT_NE(monitor.lines(Stream::Err)[0].find("is another client connected?"), std::string::npos)
      << monitor.lines(Stream::Err)[0];
  EXPECT_TRUE(monitor.lines(Stream::Out).empty());
}

TEST(MonitorAgainstAFakeNode, InterruptEndsCleanlyWithEveryPrintedReadingInTheLog) {
  // mkdtemp() replaces the X's in place, so this must be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/orvane-monitor-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string csv = (dir / "log.csv").string();
  auto node = FakeNode::onTcp({.readings = "23.5,45.2,1013"});
  ChildProcess monitor(monitorArgs({tcpAddress(*node), "--csv", csv, "--interval", "0.05"}));
  // The predicate ignores the line it is given and looks at the total, so the interrupt comes once
  // at least three readings are printed, in the middle of polling.
  ASSERT_TRUE(monitor.waitForLine(
      Stream::Out, [&](const std::string&) { return monitor.lines(Stream::Out).size() >= 3; }, 5s));
  monitor.signal(SIGINT);
  ASSERT_EQ(monitor.wait(5s), 0);

  std::ifstream in(csv);
  std::vector<std::string> rows;
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "time,temperature_c,humidity_pct,pressure_pa,output1,output2,output3");
  // One header and one row for each printed reading. This is compared after the exit, when both
  // sides are final; a reading printed but not logged at the interrupt would make the numbers
  // differ.
  EXPECT_EQ(rows.size(), monitor.lines(Stream::Out).size() + 1);
  for (size_t i = 1; i < rows.size(); ++i) {
    // Compares from the first comma on, which leaves out the time.
    EXPECT_EQ(rows[i].substr(rows[i].find(',')), ",23.5,45.2,101300,0,0,0");
  }
  std::filesystem::remove_all(dir);
}

// A mistake on the command line is status 2; a node that cannot be reached is status 1.
TEST(MonitorStart, StartErrorsAreOneLineWithTheirStatus) {
  // The "cannot reach" cases depend on nobody listening on this port while the loop runs, so the
  // object lives for the whole test.
  const test_support::RefusingPort refusing;
  const std::string nobody = "tcp://127.0.0.1:" + std::to_string(refusing.port());
  const struct {
    std::vector<std::string> args;
    std::string mentions;
    int status;
  } cases[] = {
      {{nobody}, "cannot reach", 1},
      {{nobody, "--count", "1"}, "cannot reach", 1},
      {{"/nonexistent/rfcomm0"}, "No such file", 1},
      {{"/dev/null"}, "not a serial device", 2},
      {{"/tmp"}, "Is a directory", 2},
      {{nobody, "--interval", "soon"}, "--interval", 2},
      {{nobody, "--timeout", "0"}, "--timeout", 2},
      {{}, "no node", 2},
  };
  // The bad --interval and --timeout cases name the unreachable node too, yet expect status 2:
  // options are checked before a connection is tried. Each case must give exactly one line of
  // error and no output.
  for (const auto& c : cases) {
    std::vector<std::string> argv{ORVANE_MONITOR_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess monitor(argv);
    EXPECT_EQ(monitor.wait(10s), c.status) << c.mentions;
    ASSERT_EQ(monitor.lines(Stream::Err).size(), 1u) << c.mentions;
    EXPECT_NE(monitor.lines(Stream::Err)[0].find(c.mentions), std::string::npos)
        << monitor.lines(Stream::Err)[0];
    EXPECT_TRUE(monitor.lines(Stream::Out).empty());
  }
}

TEST(MonitorStart, AForeignCsvFileIsRefusedBeforeAnythingIsSent) {
  char pattern[] = "/tmp/orvane-monitor-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string csv = (dir / "other.csv").string();
  // The temporary stream is destroyed at the end of the statement, so the file is written and
  // closed before the monitor starts.
  std::ofstream(csv) << "a,b\n1,2\n";
  auto node = FakeNode::onTcp({.readings = "23.5,45.2,1013"});
  ChildProcess monitor(monitorArgs({tcpAddress(*node), "--csv", csv, "--set", "1=on"}));
  EXPECT_EQ(monitor.wait(10s), 2);
  ASSERT_EQ(monitor.lines(Stream::Err).size(), 1u);
  EXPECT_NE(monitor.lines(Stream::Err)[0].find("not a log of this program"), std::string::npos);
  // --set would send its byte ahead of any request, so an empty record here shows that the log was
  // checked before the outputs were touched.
  EXPECT_EQ(node->received(), "");
  std::filesystem::remove_all(dir);
}

// Anything that is not a regular file with this program's header is refused before the node
// hears a byte, at once and in one line: a device is not read without end, a FIFO or a pipe
// does not hold the monitor.
TEST(MonitorStart, ALogThatIsNoRegularFileIsRefusedAtOnce) {
  char pattern[] = "/tmp/orvane-monitor-e2e-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string fifo = (dir / "fifo").string();
  // Nobody opens the other end, so a plain blocking open of the FIFO would wait without end; the 5
  // s limit below would catch that.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string foreign = (dir / "foreign.csv").string();
  // 1 << 20 is 1048576 bytes without a line end, so a search for the end of the header line would
  // run through the whole file.
  std::ofstream(foreign) << std::string(1 << 20, 'x');
  const struct {
    std::string path;
    std::string mentions;
  } cases[] = {
      {"/dev/zero", ": a device, not a regular file"},
      {fifo, ": a FIFO, not a regular file"},
      // The test reads the monitor's standard output through a pipe.
      {"/dev/stdout", ": a FIFO, not a regular file"},
      {dir.string(), ": a directory, not a regular file"},
      {foreign, "not a log of this program"},
      {(dir / "missing" / "log.csv").string(), "No such file"},
  };
  for (const auto& c : cases) {
    // A new node for each path keeps received() empty at the start, so one byte sent in any case
    // shows up there.
    auto node = FakeNode::onTcp({.readings = "23.5,45.2,1013"});
    ChildProcess monitor(monitorArgs({tcpAddress(*node), "--csv", c.path, "--set", "1=on"}));
    EXPECT_EQ(monitor.wait(5s), 2) << c.path;
    ASSERT_EQ(monitor.lines(Stream::Err).size(), 1u) << c.path;
    EXPECT_NE(monitor.lines(Stream::Err)[0].find(c.mentions), std::string::npos)
        << monitor.lines(Stream::Err)[0];
    EXPECT_EQ(node->received(), "") << c.path;
  }
  std::filesystem::remove_all(dir);
}

TEST(MonitorAgainstAFakeNode, ADashLogsCsvToStandardOutput) {
  // Checked before the run as well, so that a file left in the working directory is not blamed on
  // the monitor by the check at the end.
  ASSERT_FALSE(std::filesystem::exists("-"));
  auto node = FakeNode::onTcp({.readings = "23.5,45.2,1013"});
  ChildProcess monitor(
      monitorArgs({tcpAddress(*node), "--csv", "-", "--count", "2", "--interval", "0.05"}));
  ASSERT_EQ(monitor.wait(10s), 0);
  const std::vector<std::string>& out = monitor.lines(Stream::Out);
  // The header and two rows: with the log on standard output, the readable lines must not be mixed
  // in.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], "time,temperature_c,humidity_pct,pressure_pa,output1,output2,output3");
  for (size_t i = 1; i < out.size(); ++i) {
    EXPECT_EQ(out[i].substr(out[i].find(',')), ",23.5,45.2,101300,0,0,0");
  }
  EXPECT_FALSE(std::filesystem::exists("-"));
}

// Standard output that cannot take the readings: a reader that has gone ends the run as
// done, a full disk fails it; neither hangs nor kills the monitor.
TEST(MonitorAgainstAFakeNode, StandardOutputThatCannotBeWrittenEndsTheRun) {
  // None of the commands limits the number of readings, so the run can end only through the
  // failing output. In the first, head exits with 0 after one line and pipefail lets the monitor's
  // own status through. In the others, exec replaces the shell, so status and error text come from
  // the monitor itself.
  const struct {
    const char* name;
    std::string shell;  // runs the monitor as "$0" "$@"
    int status;
    std::string mentions;
  } cases[] = {
      {"reader gone", "set -o pipefail; \"$0\" \"$@\" | head -n 1 >/dev/null", 0, ""},
      {"disk full", "exec \"$0\" \"$@\" >/dev/full", 1, "cannot write the readings: No space"},
      {"closed", "exec \"$0\" \"$@\" >&-", 1, "cannot write the readings"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = FakeNode::onTcp({.readings = "23.5,45.2,1013"});
    // Readings and the CSV log are both tried on the broken output. One node serves both runs,
    // because the first monitor has exited before the second connects.
    for (const char* format : {"--json", "--csv=-"}) {
      // After -c and its script, bash takes the next argument as "$0" and the rest as "$@", so the
      // monitor's path becomes the command.
      ChildProcess monitor({"/bin/bash", "-c", c.shell, ORVANE_MONITOR_PATH, tcpAddress(*node),
                            format, "--interval", "0.05"});
      EXPECT_EQ(monitor.wait(10s), c.status) << format;
      if (c.mentions.empty()) {
        EXPECT_TRUE(monitor.lines(Stream::Err).empty()) << monitor.lines(Stream::Err)[0];
      } else {
        ASSERT_EQ(monitor.lines(Stream::Err).size(), 1u) << format;
        EXPECT_NE(monitor.lines(Stream::Err)[0].find(c.mentions), std::string::npos)
            << monitor.lines(Stream::Err)[0];
      }
    }
  }
}

// The exit status tells a script what happened.
TEST(MonitorAgainstAFakeNode, TheExitStatusSaysWhetherTheRunDidItsWork) {
  // The two SIGTERM cases differ only in --count: stopping an endless run counts as success, while
  // stopping a run that still owes readings is status 1. An empty `mentions` means that nothing
  // may appear on standard error.
  const struct {
    const char* name;
    FakeNodeBehaviour node;
    std::vector<std::string> args;
    std::optional<int> signal;
    int status;
    std::string mentions;
  } cases[] = {
      {"count reached", {.readings = "23.5,45.2,1013"}, {"--count", "1"}, {}, 0, ""},
      {"no reading in time",
       {.readings = "23.5,45.2,1013", .ignoreFirst = 100},
       {"--count", "1", "--timeout", "1"},
       {},
       1,
       "gave up: no reading within 1 s"},
      {"switch not confirmed",
       {.readings = "23.5,45.2,1013", .dropClients = true},
       {"--set", "2=on", "--count", "0", "--timeout", "1"},
       {},
       1,
       "gave up: output 2 on not confirmed within 1 s"},
      {"endless run stopped",
       {.readings = "23.5,45.2,1013"},
       {"--interval", "0.05"},
       SIGTERM,
       0,
       ""},
      {"counted run stopped early",
       {.readings = "23.5,45.2,1013"},
       {"--count", "1000", "--interval", "0.05"},
       SIGTERM,
       1,
       "stopped after"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto node = FakeNode::onTcp(c.node);
    std::vector<std::string> argv = monitorArgs({tcpAddress(*node)});
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ChildProcess monitor(argv);
    if (c.signal) {
      // Waits for a printed reading, so that the signal meets a monitor already at work and not
      // one still starting.
      ASSERT_TRUE(monitor.waitForLineContaining(Stream::Out, "temperature", 5s));
      monitor.signal(*c.signal);
    }
    EXPECT_EQ(monitor.wait(5s), c.status);
    if (c.mentions.empty()) {
      EXPECT_TRUE(monitor.lines(Stream::Err).empty()) << monitor.lines(Stream::Err)[0];
    } else {
      ASSERT_FALSE(monitor.lines(Stream::Err).empty());
      // Looks at the last line, since complaints about single requests or connections may come
      // before the final verdict.
      EXPECT_NE(monitor.lines(Stream::Err).back().find(c.mentions), std::string::npos)
          << monitor.lines(Stream::Err).back();
    }
  }
}

TEST(MonitorOnASerialDevice, PollsThroughAPtyAndKeepsOthersOff) {
  // The record without outputs divides into 23.5, 45.2 and 98765.4, and that pressure is already
  // in pascals.
  auto node = FakeNode::onPty({.readings = "23.545.298765.4", .withOutputs = false});
  ChildProcess monitor(monitorArgs({node->devicePath(), "--json", "--interval", "0.1"}));
  // The second program below is started only after this reading, when the first one is sure to
  // hold the device.
  const auto reading = monitor.waitForLineContaining(Stream::Out, "temperature_c", 5s);
  ASSERT_TRUE(reading) << (monitor.lines(Stream::Err).empty() ? "" : monitor.lines(Stream::Err)[0]);
  EXPECT_EQ(withoutTime(*reading),
            R"({"temperature_c":23.5,"humidity_pct":45.2,"pressure_pa":98765.4,)"
            R"("outputs":null,"cut":[],"sensor":true})");

  // A second program on the same device would take half of the replies.
  ChildProcess second(monitorArgs({node->devicePath(), "--count", "1"}));
  // A busy device gives status 1, like an unreachable node, and not the 2 of a command-line
  // mistake.
  EXPECT_EQ(second.wait(10s), 1);
  ASSERT_EQ(second.lines(Stream::Err).size(), 1u);
  EXPECT_NE(second.lines(Stream::Err)[0].find("in use"), std::string::npos);

  monitor.signal(SIGINT);
  EXPECT_EQ(monitor.wait(5s), 0);
  // Nothing but requests reached the node: no echo, no line discipline in between.
  const std::string received = node->received();
  // An echoed record would bring in characters such as '2' or '.'. The check also covers the
  // second program, which must not have sent anything else.
  EXPECT_EQ(received.find_first_not_of('1'), std::string::npos) << received;
}

}  // namespace
}  // namespace orvane::monitor::testing_support
