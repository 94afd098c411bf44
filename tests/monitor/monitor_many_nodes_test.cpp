// One monitor polling several nodes from a config file: a node that is silent, one that
// floods its link and one that has vanished beside a healthy one, whose readings must keep
// their interval.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "child_process.h"
#include "fake_node.h"

namespace orvane::monitor::testing_support {
namespace {

using namespace std::chrono_literals;
using Stream = ChildProcess::Stream;
using Clock = std::chrono::steady_clock;

std::string tcpAddress(const FakeNode& node) {
  return "tcp://127.0.0.1:" + std::to_string(node.port());
}

TEST(MonitorWithManyNodes, NoNodeDelaysAnothersReadings) {
  constexpr auto kRun = 12s;
  auto healthy = FakeNode::onTcp({.readings = "23.5,45.2,1013"});
  // The count is 1,073,741,824 requests, far more than a run of well under a minute can send at
  // one a second, so this node stays silent to the end.
  auto silent = FakeNode::onTcp({.readings = "23.5,45.2,1013", .ignoreFirst = 1 << 30});
  auto flooding = FakeNode::onTcp({.readings = "23.5,45.2,1013", .stream = "21.5,45.0,1013,0,0,0"});
  auto vanished = FakeNode::onTcp({.readings = "23.5,45.2,1013"});
  // The address is taken while the node is still up. After stop() the link is still well formed,
  // but nothing answers there, which is what the "cannot reach" line below depends on.
  const std::string vanishedAddress = tcpAddress(*vanished);
  vanished->stop();

  // mkdtemp writes the generated name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char directory[] = "/tmp/orvane-many-XXXXXX";
  ASSERT_TRUE(::mkdtemp(directory));
  const std::string config = std::string(directory) + "/monitor.yaml";
  // The stream is a temporary that is flushed and closed at the end of this statement, so the file
  // is complete before the monitor starts to read it.
  std::ofstream(config) << "nodes:\n"
                        << "  - {id: healthy, link: '" << tcpAddress(*healthy)
                        << "', interval: 1}\n"
                        << "  - {id: silent, link: '" << tcpAddress(*silent) << "', interval: 1}\n"
                        << "  - {id: flooding, link: '" << tcpAddress(*flooding)
                        << "', interval: 1}\n"
                        << "  - {id: vanished, link: '" << vanishedAddress << "', interval: 1}\n";

  ChildProcess monitor({ORVANE_MONITOR_PATH, "--config", config});
  // Each misbehaving node is seen to misbehave, named in its own lines.
  EXPECT_TRUE(monitor.waitForLineContaining(Stream::Err, "silent: no reply", 10s));
  EXPECT_TRUE(monitor.waitForLineContaining(Stream::Err, "vanished: cannot reach", 10s));
  EXPECT_TRUE(monitor.waitForLineContaining(Stream::Err, "flooding: closed the connection", 10s));
  // The 12 s begin only once all three kinds of trouble have been reported, so the healthy node is
  // timed while the others are misbehaving.
  const Clock::time_point start = Clock::now();
  // The predicate rejects every line, so no output can end a wait early, and the loop overshoots
  // its 12 s by about one 500 ms wait at most.
  while (Clock::now() - start < kRun) {
    monitor.waitForLine(
        Stream::Err, [](const std::string&) { return false; }, 500ms);
  }
  monitor.signal(SIGTERM);
  EXPECT_EQ(monitor.wait(10s), 0);

  const std::vector<Clock::time_point> asked = healthy->requestTimes();
  // About one request a second is due, so ten leaves some slack. Stopping here also protects
  // front(), back() and the division by size() - 1 below.
  ASSERT_GE(asked.size(), 10u);
  Clock::duration longest{};
  for (size_t i = 1; i < asked.size(); ++i) longest = std::max(longest, asked[i] - asked[i - 1]);
  // The gaps add up to last minus first: 13 requests spread over 12 s give 12 / 12 = 1.0 s.
  const double mean = std::chrono::duration<double>(asked.back() - asked.front()).count() /
                      static_cast<double>(asked.size() - 1);
  const double longestSeconds = std::chrono::duration<double>(longest).count();
  std::printf("healthy node: %zu requests, mean gap %.3f s, longest %.3f s (interval 1 s)\n",
              asked.size(), mean, longestSeconds);
  // A node held up behind another would wait out the silent one's 2 s reply timeout.
  EXPECT_LT(longestSeconds, 1.8);
  // This catches what the longest gap cannot: steady gaps of 1.5 s would pass the limit of 1.8 but
  // fail here, as would polling too often.
  EXPECT_NEAR(mean, 1.0, 0.15);
  // The others were tried all along.
  EXPECT_GE(silent->requestTimes().size(), 3u);
  // A second accepted connection shows that the monitor came back after closing the flooded one.
  EXPECT_GE(flooding->accepted(), 2);
  for (const std::string& line : monitor.lines(Stream::Out)) ADD_FAILURE() << "printed: " << line;
  ::unlink(config.c_str());
  ::rmdir(directory);
}

TEST(MonitorWithManyNodes, ABadConfigIsOneLineAndStatusTwo) {
  char directory[] = "/tmp/orvane-many-XXXXXX";
  ASSERT_TRUE(::mkdtemp(directory));
  const std::string config = std::string(directory) + "/monitor.yaml";
  std::ofstream(config) << "nodes:\n  - id: a\n    link: /dev/rfcomm0\n    colour: red\n";
  for (const bool check : {false, true}) {
    std::vector<std::string> argv{ORVANE_MONITOR_PATH, "--config", config};
    if (check) argv.push_back("--check-config");
    ChildProcess monitor(argv);
    EXPECT_EQ(monitor.wait(10s), 2);
    ASSERT_EQ(monitor.lines(Stream::Err).size(), 1u);
    EXPECT_EQ(monitor.lines(Stream::Err)[0],
              "orvane-monitor: " + config +
                  ":4: unknown key 'colour' in nodes[0] (known: link, id, "
                  "address, name, layout, baud, interval, csv)");
  }
  std::ofstream(config)
      << "nodes:\n  - {id: a, link: /dev/rfcomm0}\n  - {id: b, link: /dev/rfcomm1}\n";
  ChildProcess check({ORVANE_MONITOR_PATH, "--config", config, "--check-config"});
  EXPECT_EQ(check.wait(10s), 0);
  ASSERT_EQ(check.lines(Stream::Out).size(), 1u);
  EXPECT_EQ(check.lines(Stream::Out)[0], config + ": 2 nodes, fine");
  ::unlink(config.c_str());
  ::rmdir(directory);
}

// A service's log that cannot be written any more (here: the file size limit reached) ends
// neither the node's polling nor the process: a few lines say so, and a stop is a success.
TEST(MonitorWithManyNodes, ALogThatFailsLaterEndsNothing) {
  auto node = FakeNode::onTcp({.readings = "23.5,45.2,1013"});
  char directory[] = "/tmp/orvane-many-XXXXXX";
  ASSERT_TRUE(::mkdtemp(directory));
  const std::string dir = directory;
  const std::string config = dir + "/monitor.yaml";
  const std::string csv = dir + "/node.csv";
  std::ofstream(config) << "nodes:\n  - {id: a, link: '" << tcpAddress(*node)
                        << "', interval: 0.05, csv: " << csv << "}\n";
  // A write past the limit fails with EFBIG instead of killing the process.
  ChildProcess monitor({"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" --config \"$1\"",
                        ORVANE_MONITOR_PATH, config});
  ASSERT_TRUE(monitor.waitForLineContaining(Stream::Err, "a: cannot write the log", 20s));
  const size_t requests = node->requestTimes().size();
  ASSERT_TRUE(node->waitForReceived(node->received().size() + 20, 20s));
  EXPECT_GE(node->requestTimes().size(), requests + 20);
  monitor.signal(SIGTERM);
  EXPECT_EQ(monitor.wait(10s), 0);
  size_t told = 0;
  for (const std::string& line : monitor.lines(Stream::Err)) {
    told += line.find("cannot write the log") != std::string::npos;
  }
  EXPECT_LE(told, 5u);
  ::unlink(csv.c_str());
  ::unlink(config.c_str());
  ::rmdir(directory);
}

// What the start would refuse, --check-config refuses with the same line: an admin who checks
// before enabling the service is not told "fine" for a service that then exits 2. Refused, the
// start polls no node at all, not even the good one beside the bad.
TEST(MonitorWithManyNodes, CheckConfigRefusesWhatTheStartRefuses) {
  auto good = FakeNode::onTcp({.readings = "23.5,45.2,1013"});
  char directory[] = "/tmp/orvane-many-XXXXXX";
  ASSERT_TRUE(::mkdtemp(directory));
  const std::string dir = directory;
  const std::string config = dir + "/monitor.yaml";
  const std::string goodNode = "  - {id: good, link: '" + tcpAddress(*good) + "'}\n";
  std::string manyNodes;
  for (int i = 0; i < 20; ++i) {
    manyNodes += "  - {id: n" + std::to_string(i) + ", link: /dev/ttyX" + std::to_string(i) + "}\n";
  }
  const struct {
    std::string text;
    std::string says;
    std::string limit;  // the shell's ulimit -n for the run, if any
  } cases[] = {
      {"mqtt: {url: 'mqtts://broker.invalid', ca: /dev/zero}\nnodes:\n" + goodNode,
       "cannot bridge to MQTT: --mqtt-ca /dev/zero: not a regular file", ""},
      {"mqtt: {url: 'mqtt://u@broker.invalid', password_file: " + dir + "/missing}\nnodes:\n" +
           goodNode,
       "cannot bridge to MQTT: --mqtt-password-file " + dir + "/missing: No such file", ""},
      {"nodes:\n" + goodNode + "  - {id: bad, link: /dev/ttyX0, csv: " + dir + "/none/bad.csv}\n",
       "bad: cannot use the log " + dir + "/none/bad.csv: cannot be made in " + dir + "/none", ""},
      {"http: {listen: '127.0.0.1:0', token_file: " + dir + "/no-token}\nnodes:\n" + goodNode,
       "cannot serve the page: cannot read the token file " + dir + "/no-token", ""},
      {"nodes:\n" + goodNode + "  - {id: bad, link: /dev/ttyX0, csv: " + dir + "}\n",
       "bad: cannot use the log " + dir + ": a directory", ""},
      {"nodes:\n" + manyNodes, "20 nodes need up to 72 open files, and this process may open 64",
       "64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(config) << c.text;
    for (const bool check : {true, false}) {
      std::string command = "exec \"$0\" --config \"$1\"";
      if (check) command += " --check-config";
      if (!c.limit.empty()) command = "ulimit -n " + c.limit + " && " + command;
      ChildProcess monitor({"/bin/sh", "-c", command, ORVANE_MONITOR_PATH, config});
      EXPECT_EQ(monitor.wait(10s), 2);
      ASSERT_EQ(monitor.lines(Stream::Err).size(), 1u);
      EXPECT_NE(monitor.lines(Stream::Err)[0].find("orvane-monitor: " + config + ": " + c.says),
                std::string::npos)
          << monitor.lines(Stream::Err)[0];
      EXPECT_TRUE(monitor.lines(Stream::Out).empty());
    }
  }
  EXPECT_EQ(good->accepted(), 0);
  ::unlink(config.c_str());
  ::rmdir(directory);
}

}  // namespace
}  // namespace orvane::monitor::testing_support
