// The update link over a connected TCP socket, for the test node. Bytes the ordinary path had
// read past a HELLO are served first.
#pragma once

#include <vector>

#include "seams.h"

namespace test_support {

class SocketUpdateLink final : public orvane::update::UpdateLink {
 public:
  // A new connection: what the session holds outlives any one of them, as the node's RAM
  // outlives its peer's link.
  void attach(int fd) {
    fd_ = fd;
    open_ = fd >= 0;
    pending_.clear();
  }
  // What the session left unread, for the ordinary path.
  std::vector<uint8_t> takePending() {
    std::vector<uint8_t> out;
    out.swap(pending_);
    return out;
  }

  void pushBack(std::span<const uint8_t> bytes) { pending_.insert(pending_.end(), bytes.begin(), bytes.end()); }
  size_t receive(std::span<uint8_t> out, uint32_t timeoutMs) override;
  void send(std::span<const uint8_t> bytes) override;
  bool connected() override { return open_; }

 private:
  int fd_ = -1;
  bool open_ = false;
  std::vector<uint8_t> pending_;
};

}  // namespace test_support
