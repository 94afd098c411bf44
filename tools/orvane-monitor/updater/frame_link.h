// The update's frames over a node's link: one request out, then its reply by sequence, with a
// bounded wait. Bytes that make no frame, frames with a bad CRC and replies to earlier requests
// (a late answer to a request that was sent again) are passed over.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "link.h"
#include "update/frame.h"

namespace orvane::monitor {

struct Reply {
  uint8_t type = 0;
  std::string payload;
};

class FrameLink {
 public:
  using Clock = std::chrono::steady_clock;

  // `stopFd` readable ends every wait (the signal handler writes to it).
  FrameLink(Link link, int stopFd) : link_(std::move(link)), stopFd_(stopFd) {}

  enum class Got { Reply, Timeout, Lost, Stopped };

  // The link's end reason in `error` when it has gone.
  bool send(update::FrameType type, uint8_t sequence, std::string_view payload, std::string& error);
  // The next good frame that carries `sequence`, waiting until `deadline`; a wait that is not
  // `stoppable` (the LEAVE of a run being stopped) goes on through a stop.
  Got await(uint8_t sequence, Clock::time_point deadline, Reply& reply, std::string& error,
            bool stoppable = true);

 private:
  Link link_;
  int stopFd_;
  update::FrameDecoder decoder_;
};

}  // namespace orvane::monitor
