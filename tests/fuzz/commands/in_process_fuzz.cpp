// The command-stream script played through an in-process link: the node's board reads its
// clients from memory (in_process_link.h) and its clock moves only as the board waits, so
// nothing but the input decides what the node does, and one seed gives one search. CI
// searches with this target from a fixed seed; socket_fuzz.cpp plays the same scripts over
// real sockets for what only those show.

#include <cstdint>
#include <string>

#include "board.h"
#include "command_script.h"
#include "in_process_link.h"
#include "link_transport.h"
#include "test_hooks.h"

namespace {

fuzz::InProcessLink link;

class InProcessClients final : public fuzz::ClientSide {
 public:
  Handle dial() override { return link.dial(); }
  void send(Handle client, const std::string& bytes) override { link.clientSend(client, bytes); }
  // What a client sends is in the node's reach at once.
  void waitUntilNodeHolds(Handle /*client*/, size_t /*unsent*/) override {}
  void halfClose(Handle client) override { link.clientHalfClose(client); }
  void close(Handle client) override { link.clientClose(client); }
  void reset(Handle client) override { link.clientReset(client); }
  // The node has done all it will by the time it is idle: nothing more comes by waiting.
  void receiveAvailable(Handle client, size_t /*wanted*/, std::string& received,
                        bool& closed) override {
    link.clientReceive(client, received, closed);
  }
  bool closedByNode(Handle client) override { return link.hungUpByNode(client); }
  void release(Handle client) override { link.clientClose(client); }
};

InProcessClients clients;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host::link::useTransport(link);
  host::useSteppedClock();
  fuzz::startNode();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::playScript(clients, data, size);
  return 0;
}
