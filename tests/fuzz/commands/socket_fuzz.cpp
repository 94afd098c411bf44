// The command-stream script played over real sockets: each client is a TCP connection to the
// node's listener, in this process. What only real sockets show (the kernel's timing, a
// reset's effect on bytes in flight) is found here; as how often the node's loops turn then
// depends on timing, the search does not repeat from a seed, and CI only replays this
// target's corpus (in_process_fuzz.cpp is the one it searches with).
#include <Arduino.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <string>

#include "command_script.h"
#include "test_hooks.h"

namespace {

using fuzz::fail;
using fuzz::require;

constexpr int kWaitMs = 1000;

int dial() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(fd >= 0, "no socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(host::test::port());
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // libFuzzer's timers interrupt system calls; the connection goes on being made.
    require(errno == EINTR, std::string("connect failed: ") + std::strerror(errno));
    pollfd out{fd, POLLOUT, 0};
    while (poll(&out, 1, kWaitMs) < 0 && errno == EINTR) {
    }
    int error = 0;
    socklen_t length = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    require(error == 0, std::string("connect failed: ") + std::strerror(error));
  }
  // Each send goes out at once, as the script says; Nagle would hold a second small one back
  // until the first is acknowledged, and the node would find it only in a later Run.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// What has arrived, waiting up to kWaitMs while less than `wanted` bytes have.
std::string receiveAvailable(int fd, size_t wanted, bool& closed) {
  std::string text;
  closed = false;
  for (;;) {
    char chunk[512];
    const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) {
      text.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      closed = true;  // an orderly close, or a reset when the node left bytes unread
      return text;
    }
    if (text.size() >= wanted) return text;
    pollfd in{fd, POLLIN, 0};
    if (poll(&in, 1, kWaitMs) == 0) return text;
  }
}

// The node's end of the connection the client socket `clientFd` dialled, once the node has
// taken it (it shares this process); -1 while it waits in the backlog, or if it has a number
// past those searched, which only costs a slower wait below.
int nodeEndOf(int clientFd) {
  constexpr int kHighestFd = 64;
  sockaddr_in mine{};
  socklen_t length = sizeof mine;
  if (getsockname(clientFd, reinterpret_cast<sockaddr*>(&mine), &length) != 0) return -1;
  for (int fd = 0; fd < kHighestFd; ++fd) {
    if (fd == clientFd) continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != host::test::port()) {
      continue;
    }
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
        peer.sin_port == mine.sin_port) {
      return fd;
    }
  }
  return -1;
}

// send() only hands the bytes to this side's kernel, which may hold some back for a while:
// small segments sent in a burst outrun what TCP lets be in flight before the node's kernel
// acknowledges them, and it may delay that by tens of milliseconds; a segment that has left
// may still wait in a busy machine's loopback queue. A Run would then find only part of what
// the script sent, and a reset (SO_LINGER 0) would throw the rest away, so the node would
// rightly never see it. Before the node looks or a client ends, wait until the node's end
// holds every byte the client sent since the last Run (the node has read all before); for a
// client still in the backlog, until the node's kernel has acknowledged them all, which it
// does at once on a new connection. Either way the node reads them, even after a reset.
void waitUntilNodeHolds(int clientFd, size_t unsent) {
  constexpr int kSliceMs = 1;
  for (int waited = 0;; waited += kSliceMs) {
    int count = 0;
    const int nodeFd = nodeEndOf(clientFd);
    if (nodeFd >= 0) {
      require(ioctl(nodeFd, FIONREAD, &count) == 0,
              std::string("FIONREAD failed: ") + std::strerror(errno));
      if (static_cast<size_t>(count) >= unsent) return;
    } else {
      require(ioctl(clientFd, SIOCOUTQ, &count) == 0,
              std::string("SIOCOUTQ failed: ") + std::strerror(errno));
      if (count == 0) return;
    }
    require(waited < kWaitMs, std::to_string(unsent) + " bytes sent " + std::to_string(kWaitMs) +
                                  " ms ago have not reached the node");
    poll(nullptr, 0, kSliceMs);
  }
}

// A client's end reaches the node's kernel a while after the client's call, as its bytes do
// (waitUntilNodeHolds). The node rightly reads what has arrived when it looks and sees an end
// that comes later the next time, so before the node looks again the end must be there:
// until then a client that has gone may look, to the node, as one still sending.
//
// Once the node has taken the connection, its end reports a FIN or a reset as soon as it is
// there. Before, a FIN is there once it is acknowledged, which the client's side tells; a
// reset of a connection still in the backlog has nothing in this process to look at.
void waitUntilNodeSeesTheEnd(int clientFd, int nodeFd) {
  constexpr int kSliceMs = 1;
  for (int waited = 0;; waited += kSliceMs) {
    if (nodeFd >= 0) {
      pollfd end{nodeFd, POLLRDHUP, 0};
      if (poll(&end, 1, 0) > 0) return;
    } else if (clientFd >= 0) {
      tcp_info info{};
      socklen_t length = sizeof info;
      require(getsockopt(clientFd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0,
              std::string("TCP_INFO failed: ") + std::strerror(errno));
      if (info.tcpi_state != TCP_FIN_WAIT1 && info.tcpi_state != TCP_LAST_ACK) return;
    } else {
      return;
    }
    require(waited < kWaitMs, "a client's end did not reach the node in time");
    poll(nullptr, 0, kSliceMs);
  }
}

bool closedByNode(int fd) {
  pollfd in{fd, POLLIN, 0};
  int ready;
  while ((ready = poll(&in, 1, kWaitMs)) < 0 && errno == EINTR) {
  }
  if (ready <= 0) return false;
  char byte;
  const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno == ECONNRESET);
}

class SocketClients final : public fuzz::ClientSide {
 public:
  Handle dial() override { return ::dial(); }
  void send(Handle client, const std::string& bytes) override {
    for (size_t sent = 0; sent < bytes.size();) {
      const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      require(n > 0 || errno == EINTR, std::string("send failed: ") + std::strerror(errno));
      if (n > 0) sent += static_cast<size_t>(n);
    }
  }
  void waitUntilNodeHolds(Handle client, size_t unsent) override {
    ::waitUntilNodeHolds(client, unsent);
  }
  void halfClose(Handle client) override {
    const int nodeFd = nodeEndOf(client);
    shutdown(client, SHUT_WR);
    waitUntilNodeSeesTheEnd(client, nodeFd);
  }
  void close(Handle client) override {
    const int nodeFd = nodeEndOf(client);
    shutdown(client, SHUT_WR);
    waitUntilNodeSeesTheEnd(client, nodeFd);
    ::close(client);
  }
  void reset(Handle client) override {
    const int nodeFd = nodeEndOf(client);
    const linger abort{1, 0};
    setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(client);
    waitUntilNodeSeesTheEnd(-1, nodeFd);
  }
  void receiveAvailable(Handle client, size_t wanted, std::string& received,
                        bool& closed) override {
    received = ::receiveAvailable(client, wanted, closed);
  }
  bool closedByNode(Handle client) override { return ::closedByNode(client); }
  void release(Handle client) override { ::close(client); }
};

SocketClients clients;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host::test::startBoard();
  setup();
  delay(50);  // the radio powering up and the sensor's first conversion
  fuzz::startNode();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::playScript(clients, data, size);
  return 0;
}
