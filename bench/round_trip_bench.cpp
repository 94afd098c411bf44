// How quickly a running node answers "1", against the floor of a plain TCP echo on the same
// machine, and how much processor it uses while idle: with a client connected and silent, and
// with no client at all.
//
//   orvane_bench --port N --pid PID [--rounds N] [--idle-seconds S]
//
// The echo server is a child process of this tool and both are timed by the same client
// code, alternating in blocks, so machine noise falls on both alike.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tcp_client.h"
#include "tcp_listener.h"

namespace {

using Clock = std::chrono::steady_clock;

using test_support::TcpClient;
using test_support::TcpListener;

constexpr int kBlocks = 10;
// How long the node may take with its first record, and how quiet the line must then stay for
// the record to be whole.
constexpr int kFirstReplyMs = 5000;
constexpr int kQuietMs = 100;
// How long the echo server waits for this tool to dial in.
constexpr int kEchoAcceptMs = 10000;

struct Args {
  uint16_t port = 0;
  long pid = 0;
  long rounds = 20000;
  long idleSeconds = 3;
};

[[noreturn]] void usageError(const std::string& message) {
  std::fprintf(stderr, "orvane_bench: %s\n", message.c_str());
  std::exit(2);
}

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "orvane_bench: %s\n", message.c_str());
  std::exit(1);
}

long parseNumber(std::string_view name, std::string_view text, long min, long max) {
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    usageError(std::string(name) + ": '" + std::string(text) + "' is not a whole number from " +
               std::to_string(min) + " to " + std::to_string(max));
  }
  return value;
}

Args parseArgs(int argc, char** argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    const std::string_view name = argv[i];
    if (name == "-h" || name == "--help") {
      std::puts("usage: orvane_bench --port N --pid PID [--rounds N] [--idle-seconds S]");
      std::exit(0);
    }
    if (i + 1 >= argc) usageError(std::string(name) + " needs a value (see --help)");
    const std::string_view value = argv[++i];
    if (name == "--port") {
      args.port = static_cast<uint16_t>(parseNumber(name, value, 1, 65535));
    } else if (name == "--pid") {
      args.pid = parseNumber(name, value, 1, 1L << 30);
    } else if (name == "--rounds") {
      args.rounds = parseNumber(name, value, kBlocks, 10000000);
    } else if (name == "--idle-seconds") {
      args.idleSeconds = parseNumber(name, value, 1, 600);
    } else {
      usageError("unknown option " + std::string(name) + " (see --help)");
    }
  }
  if (args.port == 0 || args.pid == 0) usageError("--port and --pid are both needed");
  return args;
}

// A client that sends each request at once, as a terminal does.
std::unique_ptr<TcpClient> connectTo(uint16_t port) {
  auto client = std::make_unique<TcpClient>(port, TcpClient::Options{.noDelay = true});
  if (!client->connected()) {
    fail("cannot connect to 127.0.0.1:" + std::to_string(port) + ": " +
         std::strerror(client->connectError()));
  }
  return client;
}

void sendAll(TcpClient& peer, std::string_view bytes) {
  if (!peer.send(bytes)) fail(std::string("send: ") + std::strerror(errno));
}

// A plain echo server in a child process: returns its port; the child ends at EOF, when
// nobody dials in, or with this tool.
uint16_t startEchoServer(pid_t& child) {
  TcpListener listener;
  if (!listener.listening()) fail(std::string("echo server: ") + std::strerror(errno));
  child = fork();
  if (child < 0) fail(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    // A tool that dies leaves no server behind, reading on.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int fd = listener.accept(kEchoAcceptMs);
    if (fd < 0) _exit(1);
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    char buffer[4096];
    for (;;) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) _exit(0);
      if (send(fd, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) _exit(1);
    }
  }
  return listener.port();
}

// One request byte out, `replyLength` bytes back, timed from before the send to after the
// last byte; appends microseconds.
void timeRounds(TcpClient& peer, char request, const std::string& expected, long rounds,
                std::vector<double>& out) {
  std::string reply(expected.size(), '\0');
  for (long i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    sendAll(peer, std::string_view(&request, 1));
    if (!peer.readExactly(reply.data(), reply.size())) {
      fail("the peer closed the connection or failed mid-reply");
    }
    out.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    // A figure for a wrong or misaligned reply would mean nothing.
    if (reply != expected) fail("unexpected reply '" + reply + "', not '" + expected + "'");
  }
}

double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  const size_t index = static_cast<size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

// Processor time a process has used, in nanoseconds: from the scheduler's own account where
// the kernel keeps one (exact), else from utime + stime (clock ticks, 10 ms each).
std::optional<double> cpuNanoseconds(long pid) {
  std::ifstream schedstat("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long onCpuNs = 0;
  if (schedstat >> onCpuNs) return static_cast<double>(onCpuNs);
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');  // the command name may hold spaces
  if (paren == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(paren + 2));
  std::string field;
  unsigned long long utime = 0;
  for (int index = 3; fields >> field; ++index) {  // field 3 is the state
    if (index == 14) utime = std::stoull(field);
    if (index == 15) {
      const unsigned long long ticks = utime + std::stoull(field);
      return 1e9 * static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
  }
  return std::nullopt;
}

// Percent of one core the process uses over `seconds` of doing nothing asked of it.
double idlePercent(long pid, long seconds, double& measuredSeconds) {
  const auto start = Clock::now();
  const std::optional<double> before = cpuNanoseconds(pid);
  sleep(static_cast<unsigned>(seconds));
  const std::optional<double> after = cpuNanoseconds(pid);
  measuredSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!before || !after) fail("the node went away while idle");
  return 100.0 * (*after - *before) / 1e9 / measuredSeconds;
}

}  // namespace

int main(int argc, char** argv) {
  const Args args = parseArgs(argc, argv);
  if (!cpuNanoseconds(args.pid)) usageError("--pid: no process " + std::to_string(args.pid));

  const std::unique_ptr<TcpClient> node = connectTo(args.port);
  // A node just started may not have its sensor's first conversion yet: the first record
  // would then differ from every later one.
  usleep(100 * 1000);
  sendAll(*node, "1");
  const std::string record = node->receive(kFirstReplyMs, kQuietMs);
  if (record.empty()) fail("the node did not answer \"1\"");

  pid_t echoChild = 0;
  const std::unique_ptr<TcpClient> echo = connectTo(startEchoServer(echoChild));

  std::vector<double> nodeUs;
  std::vector<double> echoUs;
  const long perBlock = args.rounds / kBlocks;
  timeRounds(*node, '1', record, perBlock / 10, nodeUs);  // warm-up, not counted
  timeRounds(*echo, 'x', "x", perBlock / 10, echoUs);
  nodeUs.clear();
  echoUs.clear();
  for (int block = 0; block < kBlocks; ++block) {
    timeRounds(*node, '1', record, perBlock, nodeUs);
    timeRounds(*echo, 'x', "x", perBlock, echoUs);
  }
  echo->close();
  waitpid(echoChild, nullptr, 0);

  // Idle: the client stays connected and sends nothing; then it leaves, and nobody is there.
  double connectedSeconds = 0;
  const double connectedPercent = idlePercent(args.pid, args.idleSeconds, connectedSeconds);
  node->close();
  usleep(100 * 1000);  // the node sees the client leave
  double aloneSeconds = 0;
  const double alonePercent = idlePercent(args.pid, args.idleSeconds, aloneSeconds);

  const double nodeP50 = percentile(nodeUs, 0.50);
  const double nodeP99 = percentile(nodeUs, 0.99);
  const double echoP50 = percentile(echoUs, 0.50);
  const double echoP99 = percentile(echoUs, 0.99);
  std::printf("round trip over loopback TCP, %zu rounds each, alternating in %d blocks\n",
              nodeUs.size(), kBlocks);
  std::printf("  %-34s %10s %10s\n", "", "p50 us", "p99 us");
  std::printf("  %-34s %10.1f %10.1f\n",
              ("node: \"1\" -> " + std::to_string(record.size()) + "-byte record").c_str(), nodeP50,
              nodeP99);
  std::printf("  %-34s %10.1f %10.1f\n", "tcp echo: 1 byte -> 1 byte (floor)", echoP50, echoP99);
  std::printf("  %-34s %10.2f %10.2f\n", "ratio node / floor", nodeP50 / echoP50,
              nodeP99 / echoP99);
  std::printf("node idle with a client connected: %.3f %% of one core over %.1f s\n",
              connectedPercent, connectedSeconds);
  std::printf("node idle with no client:         %.3f %% of one core over %.1f s\n", alonePercent,
              aloneSeconds);
  return 0;
}
