// Times a node over one link: how long the connect takes, then the round trip from "1" to
// the whole record, the same code for RFCOMM and TCP so the two compare.
//
//   bt_round_trip bt XX:XX:XX:XX:XX:XX CHANNEL ROUNDS
//   bt_round_trip tcp IPV4 PORT ROUNDS
//
// Prints "connect_ms=C median_ms=M p90_ms=P rounds=N". Every wait is bounded.
#include <arpa/inet.h>
#include <bluetooth/bluetooth.h>
#include <bluetooth/rfcomm.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 10000;
// The Orvane record: four fields of four characters and three output digits, comma-separated.
constexpr size_t kRecordLength = 20;
constexpr long kMaxRounds = 100000;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bt_round_trip: %s\n", why.c_str());
  std::exit(1);
}

double millis(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

void waitFor(int fd, short events) {
  pollfd p{fd, events, 0};
  int ready;
  do {
    ready = poll(&p, 1, kWaitMs);
  } while (ready < 0 && errno == EINTR);
  if (ready <= 0) fail("no answer within 10 s");
}

int connectTo(int family, int protocol, const sockaddr* address, socklen_t length) {
  const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, protocol);
  if (fd < 0) fail(std::string("socket: ") + std::strerror(errno));
  if (connect(fd, address, length) != 0) {
    if (errno != EINPROGRESS) fail(std::string("connect: ") + std::strerror(errno));
    waitFor(fd, POLLOUT);
    int status = 0;
    socklen_t size = sizeof status;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &status, &size);
    if (status != 0) fail(std::string("connect: ") + std::strerror(status));
  }
  return fd;
}

int dial(const std::string& kind, const std::string& where, int number) {
  if (kind == "bt") {
    sockaddr_rc remote{};
    remote.rc_family = AF_BLUETOOTH;
    unsigned b[6];
    if (std::sscanf(where.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x", &b[0], &b[1], &b[2], &b[3], &b[4],
                    &b[5]) != 6) {
      fail("'" + where + "' is no Bluetooth address");
    }
    for (int i = 0; i < 6; ++i) remote.rc_bdaddr.b[5 - i] = static_cast<uint8_t>(b[i]);
    remote.rc_channel = static_cast<uint8_t>(number);
    return connectTo(AF_BLUETOOTH, BTPROTO_RFCOMM, reinterpret_cast<const sockaddr*>(&remote),
                     sizeof remote);
  }
  if (kind == "tcp") {
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(static_cast<uint16_t>(number));
    if (inet_pton(AF_INET, where.c_str(), &remote.sin_addr) != 1)
      fail("'" + where + "' is no IPv4");
    const int fd = connectTo(AF_INET, 0, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
  }
  fail("the link is bt or tcp, not '" + kind + "'");
}

void roundTrip(int fd) {
  if (send(fd, "1", 1, MSG_NOSIGNAL) != 1) fail(std::string("send: ") + std::strerror(errno));
  size_t got = 0;
  char buffer[64];
  while (got < kRecordLength) {
    waitFor(fd, POLLIN);
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) fail("the node closed the link");
    if (n < 0 && errno != EAGAIN && errno != EINTR)
      fail(std::string("recv: ") + std::strerror(errno));
    if (n > 0) got += static_cast<size_t>(n);
  }
  if (got != kRecordLength) fail("a reply of " + std::to_string(got) + " bytes to one \"1\"");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) fail("usage: bt_round_trip bt|tcp ADDRESS CHANNEL|PORT ROUNDS");
  const int number = std::atoi(argv[3]);
  const long rounds = std::strtol(argv[4], nullptr, 10);
  if (rounds < 1 || rounds > kMaxRounds) fail("ROUNDS is 1 to 100000");
  const Clock::time_point start = Clock::now();
  const int fd = dial(argv[1], argv[2], number);
  const double connectMs = millis(Clock::now() - start);
  std::vector<double> times;
  for (long i = 0; i < rounds; ++i) {
    const Clock::time_point asked = Clock::now();
    roundTrip(fd);
    times.push_back(millis(Clock::now() - asked));
  }
  close(fd);
  std::sort(times.begin(), times.end());
  std::printf("connect_ms=%.2f median_ms=%.3f p90_ms=%.3f rounds=%ld\n", connectMs,
              times[times.size() / 2], times[times.size() * 9 / 10], rounds);
  return 0;
}
