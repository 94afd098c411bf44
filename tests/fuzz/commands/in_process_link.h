// The link's transport kept in memory, for a process that plays the node's clients itself:
// no sockets, no threads, nothing the kernel's timing decides, so the same calls always give
// the same node behaviour. It keeps to what a TCP connection does where the node can tell:
// bytes a client sent before it closed or reset are still read, then the end (0) or a reset
// (ECONNRESET); a reply to a client that closed is taken once and answered by a reset, as
// its kernel would; a client that closes with replies unread resets instead; the backlog
// holds as many as the kernel's does for the node's listen() and no more.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include "link_transport.h"

namespace fuzz {

class InProcessLink final : public host::link::Transport {
 public:
  using Connection = host::link::Connection;

  // The node's side.
  void open() override {}
  uint16_t port() const override { return 0; }
  Connection accept() override;
  ssize_t receive(Connection connection, uint8_t* buffer, size_t capacity) override;
  ssize_t send(Connection connection, const uint8_t* data, size_t length) override;
  void hangUp(Connection connection) override;
  bool knocking(Connection watched) override;
  host::EventSource::Interest listenerInterest() override;
  host::EventSource::Interest connectionInterest(Connection connection, short events) override;

  // The clients' side; a handle is the connection's number.
  Connection dial();
  void clientSend(Connection client, const std::string& bytes);
  void clientHalfClose(Connection client);
  void clientClose(Connection client);
  void clientReset(Connection client);
  // What the node sent the client since last asked, and whether the node hung up.
  void clientReceive(Connection client, std::string& received, bool& closedByNode);
  bool hungUpByNode(Connection client) const;

 private:
  struct Peer {
    bool open = false;  // the slot holds a connection one side still has
    std::string toNode;
    std::string toClient;
    bool accepted = false;
    bool clientStoppedSending = false;
    bool reset = false;       // by either side's kernel: nothing more goes either way
    bool clientGone = false;  // the client's end is closed: it reads nothing more
    bool nodeHungUp = false;
  };

  Peer& peer(Connection connection);
  bool readable(const Peer& p) const;
  void forgetIfDone(Connection connection);

  // A slot is taken again once both sides are done with its connection; the lowest free one
  // first, and the backlog is taken in the order clients dialled.
  static constexpr size_t kSlots = 16;
  std::array<Peer, kSlots> peers_{};
  std::array<Connection, kSlots> backlog_{};
  size_t waiting_ = 0;
};

}  // namespace fuzz
