// The byte link to a node: a TCP connection, a serial device in raw mode, or an RFCOMM
// socket to its Bluetooth address.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "node_description.h"

namespace orvane::monitor {

// Why a link could not be opened, in one phrase ("connection refused").
struct LinkFailure {
  std::string reason;
  // The address names something that is no link to a node at all (a file that is not a serial
  // device): trying again will not help.
  bool notALink = false;
};

class Link {
 public:
  static std::variant<Link, LinkFailure> open(const NodeAddress& address, unsigned baud);

  Link(Link&& other) noexcept;
  Link& operator=(Link&& other) noexcept;
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  ~Link();

  int fd() const { return fd_; }

  // Sends every byte; false when the link has gone (with the reason in `error`).
  bool send(std::string_view bytes, std::string& error);

  // Waits until everything sent has left this end (matters for a serial device closed right
  // after a write).
  void drain();

  // Why the link stopped working, from the errno of a read or write on it.
  std::string lossReason(int error) const;

 private:
  enum class Kind { Tcp, Serial, Rfcomm };
  Link(int fd, Kind kind) : fd_(fd), kind_(kind) {}
  int fd_ = -1;
  Kind kind_ = Kind::Tcp;
};

}  // namespace orvane::monitor
