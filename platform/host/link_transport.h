// How the link reaches its clients: TCP sockets in a node (socket_transport.cpp), memory in a
// test that plays the clients itself (in_process_link.h). The link's rules (one client at a
// time, who is turned away, when the next one is taken) live in link.cpp above either; a
// transport only moves bytes and says what waits.
//
// The calls follow the socket calls they stand for: a transfer returns the bytes moved, 0 for
// a client that stopped sending, or -1 with errno set (EAGAIN: nothing now; anything else:
// the connection is gone).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "event_loop.h"

namespace host::link {

using Connection = int;
inline constexpr Connection kNoConnection = -1;

class Transport {
 public:
  // Opens the listening end, or ends the node with one line saying why it cannot.
  virtual void open() = 0;
  virtual uint16_t port() const = 0;
  // One client from the backlog, or kNoConnection when none waits.
  virtual Connection accept() = 0;
  virtual ssize_t receive(Connection connection, uint8_t* buffer, size_t capacity) = 0;
  virtual ssize_t send(Connection connection, const uint8_t* data, size_t length) = 0;
  virtual void hangUp(Connection connection) = 0;
  // Whether a client is dialling in, or `watched` (kNoConnection: none) has bytes or its end
  // for the link now; never waits.
  virtual bool knocking(Connection watched) = 0;
  // What the event loop waits on for the listener, and for a connection (`events`: POLLIN
  // for bytes, POLLOUT for room). A transport without descriptors gives a deadline of 0
  // when it is ready, and the source is then called with no events.
  virtual EventSource::Interest listenerInterest() = 0;
  virtual EventSource::Interest connectionInterest(Connection connection, short events) = 0;

 protected:
  ~Transport() = default;
};

// The transport the port uses when it starts: sockets unless a test chose another before.
void useTransport(Transport& transport);

}  // namespace host::link
