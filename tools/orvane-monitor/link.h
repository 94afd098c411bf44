// The byte link to a node: a TCP connection or a serial device in raw mode.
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

 private:
  Link(int fd, bool serial) : fd_(fd), serial_(serial) {}
  int fd_ = -1;
  bool serial_ = false;
};

}  // namespace orvane::monitor
