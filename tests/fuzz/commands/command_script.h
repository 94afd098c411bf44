// How the command-stream script's clients reach the node: over real sockets to its TCP
// listener, or through an in-process link the node's board reads from memory. The script and
// its model of what the node must do are the same either way (command_script.h).
#pragma once

#include <cstddef>
#include <string>

namespace fuzz {

class ClientSide {
 public:
  using Handle = int;

  // A new client dials in; it waits in the node's backlog until the node takes it.
  virtual Handle dial() = 0;
  virtual void send(Handle client, const std::string& bytes) = 0;
  // Returns once the node's end holds the `unsent` bytes the client sent since the node last
  // looked, so the node finds all of them when it next looks.
  virtual void waitUntilNodeHolds(Handle client, size_t unsent) = 0;
  virtual void halfClose(Handle client) = 0;
  // Closes, or resets (SO_LINGER 0), the client's end; the handle is gone after.
  virtual void close(Handle client) = 0;
  virtual void reset(Handle client) = 0;
  // What the node sent the client, into `received`, waiting a while as long as less than
  // `wanted` bytes have come; `closed` tells whether the node ended the connection.
  virtual void receiveAvailable(Handle client, size_t wanted, std::string& received,
                                bool& closed) = 0;
  // Whether the node ended the connection, waiting a while for it.
  virtual bool closedByNode(Handle client) = 0;
  // Lets go of a client the script is done with.
  virtual void release(Handle client) = 0;

 protected:
  ~ClientSide() = default;
};

// Starts the board and runs setup() on whichever link the target chose, then learns the
// node's record and checks its layout. Then every input is a script of client events
// (command_script.cpp) played against the node.
void startNode();
void playScript(ClientSide& clients, const unsigned char* data, size_t size);

// A broken promise of the node's, or of the side the clients are on: one line, then abort(),
// which libFuzzer reports with the input.
[[noreturn]] void fail(const std::string& what);
// Costs nothing while the condition holds; a message built from values goes to fail().
void require(bool condition, const char* what);
void require(bool condition, const std::string& what);

}  // namespace fuzz
