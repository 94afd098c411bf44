// Loopback ports for a test that needs a peer not to be there.
#pragma once

#include <cstdint>

namespace test_support {

// A loopback port that refuses every connection for as long as this lives: bound, so that no
// other program and no outgoing connection of this machine can take it meanwhile, and never
// listening.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;

  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A loopback port nothing was bound to at the moment of asking, for a program that must bind
// it itself (a broker): another may take it meanwhile, so the caller tries again if binding
// fails. Throws when there is none.
uint16_t freeLoopbackPort();

}  // namespace test_support
