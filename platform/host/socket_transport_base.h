// What a transport over connected sockets does alike whatever their address family: moving
// bytes without waiting, hanging up, and telling the event loop what to wait on. The TCP and
// the RFCOMM transports differ only in how they listen and accept.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "link_transport.h"

namespace host::link {

class SocketTransportBase : public Transport {
 public:
  ssize_t receive(Connection connection, uint8_t* buffer, size_t capacity) override {
    return recv(connection, buffer, capacity, MSG_DONTWAIT);
  }

  ssize_t send(Connection connection, const uint8_t* data, size_t length) override {
    return ::send(connection, data, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

  void hangUp(Connection connection) override { close(connection); }

  bool knocking(Connection watched) override {
    pollfd fds[2];
    nfds_t n = 0;
    if (listenFd_ >= 0) fds[n++] = {listenFd_, POLLIN, 0};
    if (watched != kNoConnection) fds[n++] = {watched, POLLIN, 0};
    return n > 0 && ::poll(fds, n, 0) > 0;
  }

  EventSource::Interest listenerInterest() override { return {listenFd_, POLLIN, kNoDeadline}; }

  EventSource::Interest connectionInterest(Connection connection, short events) override {
    return {connection, events, kNoDeadline};
  }

 protected:
  ~SocketTransportBase() = default;

  int listenFd_ = -1;
};

}  // namespace host::link
