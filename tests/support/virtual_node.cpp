#include "virtual_node.h"

#include <signal.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

#include "listening_line.h"

namespace test_support {

using namespace std::chrono_literals;
using Stream = ChildProcess::Stream;

namespace {

constexpr auto kFirstConversion = 200ms;

// Group 2 of the node's own pattern (listening_line.h) is the address, group 3 the port.
constexpr size_t kAddressGroup = 2;
constexpr size_t kPortGroup = 3;

}  // namespace

VirtualNode::VirtualNode(const Image& image, std::vector<std::string> args, uint16_t port)
    : image_(image) {
  std::vector<std::string> argv{image.path, "--port", std::to_string(port), "--trace"};
  argv.insert(argv.end(), args.begin(), args.end());
  process_ = std::make_unique<ChildProcess>(argv);
  const auto listening = process_->waitForLineContaining(Stream::Err, "listening on", 10s);
  if (!listening) throw std::runtime_error(std::string(image.name) + " did not start");
  std::smatch match;
  static const std::regex pattern(host::link::listeningLinePattern());
  if (!std::regex_match(*listening, match, pattern) || match[kAddressGroup] != "127.0.0.1") {
    throw std::runtime_error("unexpected listening line: " + *listening);
  }
  port_ = static_cast<uint16_t>(std::stoul(match[kPortGroup]));
  // The port opens right after the sensor was started, and a sensor's first conversion takes
  // a few milliseconds; a record asked for before it holds the sensor's reset values.
  std::this_thread::sleep_for(kFirstConversion);
}

std::vector<std::string> VirtualNode::stop() {
  process_->signal(SIGTERM);
  process_->wait(10s);
  return process_->lines(Stream::Err);
}

}  // namespace test_support
