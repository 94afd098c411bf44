// The links one Bluetooth adapter keeps at once, shared by the nodes of one process when there
// are more bt:// nodes than links: each takes a turn (connect, poll, disconnect), first come
// first served, so none is starved by the others.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>

#include "rfcomm_address.h"

namespace orvane::monitor {

class LinkTurns {
 public:
  explicit LinkTurns(unsigned links) : free_(links) {}

  // Waits for a free link, in the order the nodes asked; false when `stopFd` became readable
  // first (the turn is then not taken).
  bool take(int stopFd);
  // The link taken is free again.
  void give();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  unsigned free_;
  uint64_t nextTicket_ = 0;
  std::deque<uint64_t> waiting_;
};

}  // namespace orvane::monitor
