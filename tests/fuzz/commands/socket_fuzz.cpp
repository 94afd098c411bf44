// The command-stream script played over real sockets: each client is a TCP connection to the
// node's listener, in this process. What only real sockets show (the kernel's timing, a
// reset's effect on bytes in flight) is found here; as how often the node's loops turn then
// depends on timing, the search does not repeat from a seed, and CI only replays this
// target's corpus (in_process_fuzz.cpp is the one it searches with).
#include <poll.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "accepted_end.h"
#include "command_script.h"
#include "tcp_client.h"
#include "test_hooks.h"

namespace {

using fuzz::require;
using test_support::acceptedEndOf;
using test_support::TcpClient;

constexpr int kWaitMs = 1000;

// Each send goes out at once, as the script says; Nagle would hold a second small one back
// until the first is acknowledged, and the node would find it only in a later Run.
constexpr TcpClient::Options kScriptClient{.noDelay = true, .waitMs = kWaitMs};

std::string why() {
  return std::strerror(errno);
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
void waitUntilNodeHolds(const TcpClient& client, size_t unsent) {
  constexpr int kSliceMs = 1;
  for (int waited = 0;; waited += kSliceMs) {
    const int nodeFd = acceptedEndOf(client, host::test::port());
    if (nodeFd >= 0) {
      const std::optional<size_t> unread = test_support::unreadBytes(nodeFd);
      require(unread.has_value(), "FIONREAD failed: " + why());
      if (*unread >= unsent) return;
    } else {
      const std::optional<size_t> inFlight = client.unacknowledged();
      require(inFlight.has_value(), "SIOCOUTQ failed: " + why());
      if (*inFlight == 0) return;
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
void waitUntilNodeSeesTheEnd(const TcpClient* client, int nodeFd) {
  constexpr int kSliceMs = 1;
  for (int waited = 0;; waited += kSliceMs) {
    if (nodeFd >= 0) {
      if (test_support::peerEndArrived(nodeFd)) return;
    } else if (client != nullptr) {
      const std::optional<bool> acknowledged = client->endAcknowledged();
      require(acknowledged.has_value(), "TCP_INFO failed: " + why());
      if (*acknowledged) return;
    } else {
      return;
    }
    require(waited < kWaitMs, "a client's end did not reach the node in time");
    poll(nullptr, 0, kSliceMs);
  }
}

// The script's clients, each known by its socket's descriptor.
class SocketClients final : public fuzz::ClientSide {
 public:
  Handle dial() override {
    auto client = std::make_unique<TcpClient>(host::test::port(), kScriptClient);
    require(client->connected(),
            std::string("connect failed: ") + std::strerror(client->connectError()));
    const Handle handle = client->fd();
    open_[handle] = std::move(client);
    return handle;
  }
  void send(Handle client, const std::string& bytes) override {
    require(of(client).send(bytes), "send failed: " + why());
  }
  void waitUntilNodeHolds(Handle client, size_t unsent) override {
    ::waitUntilNodeHolds(of(client), unsent);
  }
  void halfClose(Handle client) override {
    TcpClient& c = of(client);
    const int nodeFd = acceptedEndOf(c, host::test::port());
    c.shutdownSending();
    waitUntilNodeSeesTheEnd(&c, nodeFd);
  }
  void close(Handle client) override {
    halfClose(client);
    release(client);
  }
  void reset(Handle client) override {
    TcpClient& c = of(client);
    const int nodeFd = acceptedEndOf(c, host::test::port());
    c.reset();
    release(client);
    waitUntilNodeSeesTheEnd(nullptr, nodeFd);
  }
  void receiveAvailable(Handle client, size_t wanted, std::string& received,
                        bool& closed) override {
    TcpClient& c = of(client);
    received = c.receiveAvailable(wanted, kWaitMs);
    // An orderly close, or a reset when the node left bytes unread.
    closed = c.sawClose() || c.sawReset();
  }
  bool closedByNode(Handle client) override { return of(client).endedByPeer(kWaitMs); }
  void release(Handle client) override { open_.erase(client); }

 private:
  TcpClient& of(Handle client) {
    const auto found = open_.find(client);
    require(found != open_.end(), "the script named a client it had let go of");
    return *found->second;
  }

  std::map<Handle, std::unique_ptr<TcpClient>> open_;
};

SocketClients clients;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::startNode();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::playScript(clients, data, size);
  return 0;
}
