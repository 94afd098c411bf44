// A node image built for the virtual board, run as a process with its trace on standard error:
// how a C++ test starts a node and reads its listening line.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "node_images.h"

namespace test_support {

class VirtualNode {
 public:
  // Starts the image on `port` (0: a free one) and waits until it listens and its sensor has
  // made a first conversion; throws when it does not start.
  VirtualNode(const Image& image, std::vector<std::string> args, uint16_t port = 0);

  const Image& image() const { return image_; }
  uint16_t port() const { return port_; }
  std::string address() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
  ChildProcess& process() { return *process_; }

  // Ends the node and returns every trace line it wrote.
  std::vector<std::string> stop();

 private:
  const Image& image_;
  std::unique_ptr<ChildProcess> process_;
  uint16_t port_ = 0;
};

}  // namespace test_support

namespace orvane::monitor::testing_support {
using test_support::firstImageWith;
using test_support::Image;
using test_support::nodeImages;
using test_support::VirtualNode;
}  // namespace orvane::monitor::testing_support
