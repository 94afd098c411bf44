/*
 * Keeps each connection in a slot with one string of bytes per direction and flags for how either
 * side has left it. A client dials into the backlog, the node accepts from its front, and the
 * calls of both sides then meet in that slot. The two sides leave on their own, and the slot is
 * free only after both have. A handle must not be used from then on, as dial() may already have
 * given its number to a newcomer.
 */
#include "in_process_link.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "command_script.h"

namespace fuzz {
namespace {

// listen(fd, 4): Linux keeps one more than the backlog waiting to be accepted.
constexpr size_t kBacklogRoom = 5;

// Returned wherever the node could go on without waiting; an Interest with its defaults says that
// nothing is ready.
constexpr host::EventSource::Interest kReadyNow{-1, 0, 0};

}  // namespace

InProcessLink::Peer& InProcessLink::peer(Connection connection) {
  const auto slot = static_cast<size_t>(connection);
  // fail() must not return: the slot it rejects would be used as an index below.
  if (connection < 0 || slot >= kSlots || !peers_[slot].open) {
    fail("connection " + std::to_string(connection) + " is not open");
  }
  return peers_[slot];
}

// An end or a reset counts as readable even with no bytes left, so that the node comes to read and
// learns of it from receive().
bool InProcessLink::readable(const Peer& p) const {
  return !p.toNode.empty() || p.clientStoppedSending || p.reset;
}

// Callers do this last, since peer() fails on the slot once it is given up.
void InProcessLink::forgetIfDone(Connection connection) {
  Peer& p = peer(connection);
  // The strings keep their memory for the slot's next connection.
  if (p.nodeHungUp && p.clientGone) p.open = false;
}

// A client that closed or reset while waiting is still handed out: its slot stays open until the
// node hangs up too.
InProcessLink::Connection InProcessLink::accept() {
  if (waiting_ == 0) return host::link::kNoConnection;
  const Connection connection = backlog_[0];
  // Moving the rest forward keeps the dialling order: from 3, 0, 5 the node gets 3, and 0, 5
  // remain.
  for (size_t i = 1; i < waiting_; ++i) backlog_[i - 1] = backlog_[i];
  --waiting_;
  peer(connection).accepted = true;
  return connection;
}

ssize_t InProcessLink::receive(Connection connection, uint8_t* buffer, size_t capacity) {
  Peer& p = peer(connection);
  require(!p.nodeHungUp, "the node read from a connection it had closed");
  if (!p.toNode.empty()) {
    const size_t n = std::min(capacity, p.toNode.size());
    std::memcpy(buffer, p.toNode.data(), n);
    p.toNode.erase(0, n);
    return static_cast<ssize_t>(n);
  }
  // Tested before the end, because a client that closes with replies unread sets both flags and
  // would otherwise seem to have ended in good order.
  if (p.reset) {
    errno = ECONNRESET;
    return -1;
  }
  if (p.clientStoppedSending) return 0;
  errno = EAGAIN;
  return -1;
}

ssize_t InProcessLink::send(Connection connection, const uint8_t* data, size_t length) {
  Peer& p = peer(connection);
  require(!p.nodeHungUp, "the node wrote to a connection it had closed");
  // Has to precede the clientGone test: the first reply to a closed client passes there and sets
  // reset, so the second stops here with EPIPE.
  if (p.reset) {
    errno = EPIPE;
    return -1;
  }
  if (p.clientGone) {
    // Taken by the node's kernel; the client's answers with a reset.
    p.reset = true;
    return static_cast<ssize_t>(length);
  }
  p.toClient.append(reinterpret_cast<const char*>(data), length);
  return static_cast<ssize_t>(length);
}

void InProcessLink::hangUp(Connection connection) {
  Peer& p = peer(connection);
  require(!p.nodeHungUp, "the node closed a connection twice");
  // If the client is still there, the slot stays open, and replies already in toClient can be
  // collected.
  p.nodeHungUp = true;
  // Closing with bytes unread resets the connection; the client sees it closed either way.
  if (!p.toNode.empty()) p.reset = true;
  p.toNode.clear();
  forgetIfDone(connection);
}

bool InProcessLink::knocking(Connection watched) {
  if (waiting_ > 0) return true;
  return watched != host::link::kNoConnection && readable(peer(watched));
}

host::EventSource::Interest InProcessLink::listenerInterest() {
  return waiting_ > 0 ? kReadyNow : host::EventSource::Interest{};
}

host::EventSource::Interest InProcessLink::connectionInterest(Connection connection, short events) {
  const Peer& p = peer(connection);
  // Nothing fills up here, so there is always room for a reply.
  if ((events & POLLOUT) != 0) return kReadyNow;
  if ((events & POLLIN) != 0 && readable(p)) return kReadyNow;
  return {};
}

InProcessLink::Connection InProcessLink::dial() {
  require(waiting_ < kBacklogRoom, "a client dialled into a full backlog");
  size_t slot = 0;
  while (slot < kSlots && peers_[slot].open) ++slot;
  require(slot < kSlots, "more connections open than the link keeps");
  Peer& p = peers_[slot];
  p.toNode.clear();
  p.toClient.clear();
  // A fresh Peer puts the flags back to false, while the moved strings carry their memory over.
  p = Peer{true, std::move(p.toNode), std::move(p.toClient)};
  const auto connection = static_cast<Connection>(slot);
  backlog_[waiting_++] = connection;
  return connection;
}

void InProcessLink::clientSend(Connection client, const std::string& bytes) {
  Peer& p = peer(client);
  require(!p.clientGone && !p.clientStoppedSending, "a client sent after it stopped sending");
  // To a node that hung up the bytes are lost, and its kernel resets the connection.
  if (p.nodeHungUp || p.reset) {
    p.reset = true;
    return;
  }
  p.toNode += bytes;
}

void InProcessLink::clientHalfClose(Connection client) {
  peer(client).clientStoppedSending = true;
}

void InProcessLink::clientClose(Connection client) {
  Peer& p = peer(client);
  // A close with replies unread resets the connection instead of ending it.
  if (!p.toClient.empty()) p.reset = true;
  // The unread replies are tested above because the clear() below wipes out what that test looks
  // at.
  p.clientStoppedSending = true;
  p.clientGone = true;
  p.toClient.clear();
  forgetIfDone(client);
}

void InProcessLink::clientReset(Connection client) {
  Peer& p = peer(client);
  p.reset = true;
  p.clientGone = true;
  p.toClient.clear();
  forgetIfDone(client);
}

void InProcessLink::clientReceive(Connection client, std::string& received, bool& closedByNode) {
  Peer& p = peer(client);
  // Replaces what the caller had in received; a copy instead of a move leaves toClient its memory.
  received = p.toClient;
  p.toClient.clear();
  closedByNode = p.nodeHungUp;
}

// Does not go through peer(), so a slot already given up answers true instead of failing. A
// negative handle becomes a huge slot number and is caught by the first test.
bool InProcessLink::hungUpByNode(Connection client) const {
  const auto slot = static_cast<size_t>(client);
  return slot >= kSlots || !peers_[slot].open || peers_[slot].nodeHungUp;
}

}  // namespace fuzz
