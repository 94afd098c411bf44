#include "link.h"

#include <poll.h>

#include <cerrno>

#include "backend.h"
#include "board.h"
#include "event_loop.h"
#include "link_transport.h"
#include "rfcomm_transport.h"
#include "socket_transport.h"
#include "stop_signals.h"

namespace host::link {
namespace {

// Bounds one drain of the connection so a flooding client cannot hold the background work.
constexpr int kMaxReceiveChunksPerDrain = 16;
constexpr int64_t kSendWaitSliceUs = 100000;
// The radio powers up in the background after the port starts; clients that knock meanwhile
// wait in the backlog. On the chip that takes far longer than the sensor's first conversion
// (8 ms), so no client ever reads the sensor's reset pattern; the stand-in keeps it so.
constexpr uint64_t kRadioPowerUpUs = 20000;

struct State {
  Transport* transport = nullptr;
  platform::ReceiveRing* ring = nullptr;
  bool open = false;
  Connection client = kNoConnection;
  bool clientDoneSending = false;
  uint64_t radioUpAtUs = 0;
  // A reply is waiting for room on the client's connection.
  bool sendWaiting = false;
  // At the application's last look, bytes taken from the ring had not all reached it yet
  // (held back while they may begin an update's HELLO, or released and not yet read).
  bool bytesOnTheirWay = false;
};

State state;

Transport& transport() {
  if (state.transport == nullptr) {
    state.transport = boardOptions().rfcommChannel != 0 ? &rfcommTransport() : &socketTransport();
  }
  return *state.transport;
}

void disconnect() {
  if (state.client == kNoConnection) return;
  transport().hangUp(state.client);
  state.client = kNoConnection;
  state.clientDoneSending = false;
  trace("spp: disconnected");
}

void acceptPending() {
  for (;;) {
    const Connection connection = transport().accept();
    if (connection == kNoConnection) return;
    if (state.client != kNoConnection) {
      transport().hangUp(connection);
      trace("spp: refused a second client");
      continue;
    }
    state.client = connection;
    state.clientDoneSending = false;
    trace("spp: connected");
    // Whoever else knocks is decided on next time round, once what this client sent has been
    // read: it may have left already, and then the next one is welcome, not turned away.
    return;
  }
}

// `endSeen`: whether the wait that led here may have seen the client end its sending (or
// could not tell). Only then is the connection read on past a short read to find that end
// now; otherwise a short read was all there was, and what comes after wakes the next poll.
void receive(bool endSeen) {
  uint8_t chunk[256];
  for (int i = 0; i < kMaxReceiveChunksPerDrain; ++i) {
    const ssize_t n = transport().receive(state.client, chunk, sizeof chunk);
    if (n > 0) {
      for (ssize_t j = 0; j < n; ++j) state.ring->push(chunk[j]);
      if (!endSeen && static_cast<size_t>(n) < sizeof chunk) return;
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
  if (state.client != kNoConnection) return !state.clientDoneSending;
  // An empty ring is not enough: what left it for the application may not have reached it.
  return state.ring == nullptr || (state.ring->empty() && !state.bytesOnTheirWay);
}

// Whether the client side has something for us, without waiting.
bool clientKnocking() {
  if (!state.open) return false;
  return transport().knocking(state.clientDoneSending ? kNoConnection : state.client);
}

// The connected client: what it sends, and room for a reply while one waits.
class ClientSource final : public EventSource {
 public:
  Interest interest(uint64_t /*nowUs*/) override {
    if (state.client == kNoConnection) return {};
    // Once the board is to stop, nothing more is taken in: the loop handles what the ring
    // holds and ends, however fast the client sends.
    // POLLRDHUP tells a client that ended its sending apart from one that only sent bytes.
    short events = state.clientDoneSending || stopRequested() ? 0 : (POLLIN | POLLRDHUP);
    if (state.sendWaiting) events |= POLLOUT;
    if (events == 0) return {};
    return transport().connectionInterest(state.client, events);
  }
  // No events: a transport without descriptors has something; receiving finds out what.
  void ready(short revents) override {
    const bool readable = revents == 0 || (revents & ~POLLOUT) != 0;
    const bool endSeen = revents == 0 || (revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    if (readable && !state.clientDoneSending && state.client != kNoConnection) receive(endSeen);
  }
};

// Clients dialling in. While the radio powers up, or the last client is not yet wholly
// finished, whoever knocks waits in the backlog.
class ListenerSource final : public EventSource {
 public:
  Interest interest(uint64_t nowUs) override {
    if (!state.open) return {};
    if (nowUs < state.radioUpAtUs) return {-1, 0, state.radioUpAtUs};
    if (!roomForClient()) return {};
    return transport().listenerInterest();
  }
  void ready(short revents) override {
    if ((revents == 0 || (revents & POLLIN) != 0) && roomForClient()) acceptPending();
  }
};

// The client first: what it sent decides whether the next one is welcome.
ClientSource clientSource;
ListenerSource listenerSource;

}  // namespace

void useTransport(Transport& chosen) {
  if (!state.open) state.transport = &chosen;
}

bool listening() {
  return state.open;
}
uint16_t port() {
  return state.open ? transport().port() : 0;
}

bool idle() {
  if (state.ring == nullptr) return true;
  if (!state.ring->empty() || state.bytesOnTheirWay || state.clientDoneSending) return false;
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

void start(ReceiveRing& ring, const BluetoothModulePins& /*pins*/) {
  host::link::transport().open();
  state.open = true;
  state.ring = &ring;
  state.radioUpAtUs = host::nowMicros() + host::link::kRadioPowerUpUs;
  host::addEventSource(host::link::clientSource);
  host::addEventSource(host::link::listenerSource);
}

void service(ReceiveRing& /*ring*/, bool mayWait, uint32_t wakeWithinMs) {
  const bool held = wakeWithinMs != kNoWakeLimit;
  state.bytesOnTheirWay = held || (!mayWait && state.ring->empty());
  // Every byte of a client that finished sending has now been handled, replies included:
  // none is left in the ring or on its way to the application.
  if (state.clientDoneSending && mayWait && !held) host::link::disconnect();
  // Held bytes are due at a known time: sleep until then unless a source needs the board first.
  if (held) {
    host::poll(static_cast<int64_t>(wakeWithinMs) * 1000);
    return;
  }
  // An application that has done nothing but find the port empty since it last looked only
  // spins, as the chip's loop would: nothing it can see changes until a source needs the
  // board, so the board sleeps until then, unless whoever runs it waits for something no
  // source signals.
  const bool onlyPolling = mayWait && host::onlyPollingSinceLastActivity();
  if (!mayWait) host::noteApplicationActivity();
  host::poll(onlyPolling ? host::idleWaitUs() : 0);
}

bool takesImageUpdates() {
  return false;
}

// Never called: without images to take, nothing here holds back or answers a HELLO; its bytes
// reach the application as ordinary bytes, so an updater sees a node without update support
// time out.
void serveUpdate(uint8_t /*helloSequence*/) {}

bool connected() {
  host::noteApplicationActivity();
  return state.client != host::link::kNoConnection;
}

void send(const uint8_t* data, size_t length) {
  size_t sent = 0;
  while (sent < length && state.client != host::link::kNoConnection && !host::stopRequested()) {
    const ssize_t n = host::link::transport().send(state.client, data + sent, length - sent);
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
