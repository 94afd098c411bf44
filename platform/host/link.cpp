#include "link.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "backend.h"
#include "board.h"
#include "event_loop.h"
#include "standard_error.h"
#include "stop_signals.h"

namespace host::link {
namespace {

constexpr int kListenBacklog = 4;
constexpr unsigned kRfcommChannel = 1;
// Bounds one drain of the socket so a flooding client cannot hold the background work.
constexpr int kMaxReceiveChunksPerDrain = 16;
constexpr int64_t kSendWaitSliceUs = 100000;
// The radio powers up in the background after the port starts; clients that knock meanwhile
// wait in the backlog. On the chip that takes far longer than the sensor's first conversion
// (8 ms), so no client ever reads the sensor's reset pattern; the stand-in keeps it so.
constexpr uint64_t kRadioPowerUpUs = 20000;

struct State {
  platform::ReceiveRing* ring = nullptr;
  int listenFd = -1;
  int clientFd = -1;
  bool clientDoneSending = false;
  uint16_t port = 0;
  uint64_t radioUpAtUs = 0;
  // A reply is waiting for room on the client's socket.
  bool sendWaiting = false;
};

State state;

union SocketAddress {
  sockaddr any;
  sockaddr_in v4;
  sockaddr_in6 v6;
};

bool parseListenAddress(const std::string& text, uint16_t port, SocketAddress& address,
                        socklen_t& length) {
  std::memset(&address, 0, sizeof address);
  if (inet_pton(AF_INET, text.c_str(), &address.v4.sin_addr) == 1) {
    address.v4.sin_family = AF_INET;
    address.v4.sin_port = htons(port);
    length = sizeof address.v4;
    return true;
  }
  if (inet_pton(AF_INET6, text.c_str(), &address.v6.sin6_addr) == 1) {
    address.v6.sin6_family = AF_INET6;
    address.v6.sin6_port = htons(port);
    length = sizeof address.v6;
    return true;
  }
  return false;
}

bool isLoopback(const SocketAddress& address) {
  if (address.any.sa_family == AF_INET) {
    return (ntohl(address.v4.sin_addr.s_addr) >> 24) == 127;
  }
  const in6_addr& a = address.v6.sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
  // ::ffff:127.x.x.x
  return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
}

std::string hostPort(const std::string& address, uint16_t port) {
  const bool v6 = address.find(':') != std::string::npos;
  return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

std::string deviceName() {
  const auto& a = boardOptions().bdAddress;
  char name[40];
  std::snprintf(name, sizeof name, "PicoW Serial %02X:%02X:%02X:%02X:%02X:%02X", a[0], a[1], a[2],
                a[3], a[4], a[5]);
  return name;
}

void disconnect() {
  if (state.clientFd < 0) return;
  close(state.clientFd);
  state.clientFd = -1;
  state.clientDoneSending = false;
  trace("spp: disconnected");
}

void acceptPending() {
  for (;;) {
    const int fd = accept4(state.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // EAGAIN: nobody else knocking; anything else: try again next time
    if (state.clientFd >= 0) {
      close(fd);
      trace("spp: refused a second client");
      continue;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    state.clientFd = fd;
    state.clientDoneSending = false;
    trace("spp: connected");
    // Whoever else knocks is decided on next time round, once what this client sent has been
    // read: it may have left already, and then the next one is welcome, not turned away.
    return;
  }
}

void receive() {
  uint8_t chunk[256];
  for (int i = 0; i < kMaxReceiveChunksPerDrain; ++i) {
    const ssize_t n = recv(state.clientFd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      for (ssize_t j = 0; j < n; ++j) state.ring->push(chunk[j]);
      continue;
    }
    if (n == 0) {
      state.clientDoneSending = true;
      return;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) disconnect();
    return;
  }
}

// Whether the next client may be taken (one that knocks meanwhile is refused if a client is
// being served). It waits in the backlog while the last one is not wholly finished: a client
// that stopped sending is served to its end, and bytes left by a client that went away are
// handled first, answered to nobody; otherwise a newcomer would be sent replies to what an
// earlier client asked.
bool roomForClient() {
  if (state.clientFd >= 0) return !state.clientDoneSending;
  return state.ring == nullptr || state.ring->empty();
}

// Whether the client side has something for us, without waiting.
bool clientKnocking() {
  pollfd fds[2];
  nfds_t n = 0;
  if (state.listenFd >= 0) fds[n++] = {state.listenFd, POLLIN, 0};
  if (state.clientFd >= 0 && !state.clientDoneSending) fds[n++] = {state.clientFd, POLLIN, 0};
  return n > 0 && ::poll(fds, n, 0) > 0;
}

// The connected client: what it sends, and room for a reply while one waits.
class ClientSource final : public EventSource {
 public:
  Interest interest(uint64_t /*nowUs*/) override {
    if (state.clientFd < 0) return {};
    // Once the board is to stop, nothing more is taken in: the loop handles what the ring
    // holds and ends, however fast the client sends.
    short events = state.clientDoneSending || stopRequested() ? 0 : POLLIN;
    if (state.sendWaiting) events |= POLLOUT;
    if (events == 0) return {};
    return {state.clientFd, events, kNoDeadline};
  }
  void ready(short revents) override {
    if ((revents & ~POLLOUT) != 0 && !state.clientDoneSending) receive();
  }
};

// Clients dialling in. While the radio powers up, or the last client is not yet wholly
// finished, whoever knocks waits in the backlog.
class ListenerSource final : public EventSource {
 public:
  Interest interest(uint64_t nowUs) override {
    if (state.listenFd < 0) return {};
    if (nowUs < state.radioUpAtUs) return {-1, 0, state.radioUpAtUs};
    if (!roomForClient()) return {};
    return {state.listenFd, POLLIN, kNoDeadline};
  }
  void ready(short revents) override {
    if ((revents & POLLIN) != 0 && roomForClient()) acceptPending();
  }
};

// The client first: what it sent decides whether the next one is welcome.
ClientSource clientSource;
ListenerSource listenerSource;

}  // namespace

bool listening() {
  return state.listenFd >= 0;
}
uint16_t port() {
  return state.port;
}

bool idle() {
  if (state.ring == nullptr) return true;
  if (!state.ring->empty() || state.clientDoneSending) return false;
  return !clientKnocking();
}

size_t inject(const uint8_t* bytes, size_t length) {
  if (state.ring == nullptr) return 0;
  size_t queued = 0;
  for (size_t i = 0; i < length; ++i) queued += state.ring->push(bytes[i]) ? 1 : 0;
  return queued;
}

uint32_t droppedBytes() {
  return state.ring == nullptr ? 0 : state.ring->dropped();
}

}  // namespace host::link

namespace platform::bt {

using host::link::state;

void start(ReceiveRing& ring) {
  const host::Options& options = host::boardOptions();
  host::link::SocketAddress address;
  socklen_t length = 0;
  if (!host::link::parseListenAddress(options.listenAddress, options.port, address, length)) {
    host::failStart("--listen: '" + options.listenAddress + "' is not an IPv4 or IPv6 address");
  }
  const std::string where = host::link::hostPort(options.listenAddress, options.port);

  const int fd = socket(address.any.sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) host::failStart("cannot open a socket: " + std::string(std::strerror(errno)));
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, &address.any, length) != 0) {
    const int error = errno;
    close(fd);
    if (error == EADDRINUSE) host::failStart("port " + where + " is in use");
    host::failStart("cannot listen on " + where + ": " + std::strerror(error));
  }
  if (listen(fd, host::link::kListenBacklog) != 0) {
    const int error = errno;
    close(fd);
    host::failStart("cannot listen on " + where + ": " + std::strerror(error));
  }

  host::link::SocketAddress bound;
  socklen_t boundLength = sizeof bound;
  getsockname(fd, &bound.any, &boundLength);
  state.port = ntohs(bound.any.sa_family == AF_INET ? bound.v4.sin_port : bound.v6.sin6_port);
  state.listenFd = fd;
  state.ring = &ring;
  state.radioUpAtUs = host::nowMicros() + host::link::kRadioPowerUpUs;
  host::addEventSource(host::link::clientSource);
  host::addEventSource(host::link::listenerSource);

  if (!host::link::isLoopback(address)) {
    host::standard_error::writeLine(host::programName() + ": warning: listening on " +
                                    options.listenAddress +
                                    ", which is not a loopback address: anyone who can reach it "
                                    "can switch the outputs");
  }
  host::standard_error::writeLine("spp: \"" + host::link::deviceName() + "\" listening on " +
                                  host::link::hostPort(options.listenAddress, state.port) +
                                  " (RFCOMM channel " + std::to_string(host::link::kRfcommChannel) +
                                  ")");
}

void service(ReceiveRing& /*ring*/, bool mayWait) {
  // Every byte of a client that finished sending has now been handled, replies included.
  if (state.clientDoneSending && state.ring->empty()) host::link::disconnect();
  // An application that has done nothing but find the port empty since it last looked only
  // spins, as the chip's loop would: nothing it can see changes until a source needs the
  // board, so the board sleeps until then, unless whoever runs it waits for something no
  // source signals.
  const bool onlyPolling = mayWait && host::onlyPollingSinceLastActivity();
  if (!mayWait) host::noteApplicationActivity();
  host::poll(onlyPolling ? host::idleWaitUs() : 0);
}

bool connected() {
  host::noteApplicationActivity();
  return state.clientFd >= 0;
}

void send(const uint8_t* data, size_t length) {
  size_t sent = 0;
  while (sent < length && state.clientFd >= 0 && !host::stopRequested()) {
    const ssize_t n =
        ::send(state.clientFd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      state.sendWaiting = true;
      host::poll(host::link::kSendWaitSliceUs);
      state.sendWaiting = false;
      continue;
    }
    host::link::disconnect();  // EPIPE, ECONNRESET: the client is gone
  }
}

}  // namespace platform::bt
