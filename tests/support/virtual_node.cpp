#include "virtual_node.h"

#include <signal.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "listening_line.h"

namespace test_support {

using namespace std::chrono_literals;
using Stream = ChildProcess::Stream;

namespace {

constexpr auto kFirstConversion = 200ms;

// The node's listening line for any Bluetooth address and a port on the loopback address, as
// the node itself writes it (listening_line.h): so the line and what reads it cannot drift
// apart. The port is the one group.
std::regex listeningLinePattern() {
  constexpr char kAddressStandIn = '\x01';
  constexpr char kPortStandIn = '\x02';
  const std::string shape =
      host::link::listeningLine({&kAddressStandIn, 1}, std::string("127.0.0.1:") + kPortStandIn);
  constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}";
  std::string pattern = "^";
  for (const char c : shape) {
    if (c == kAddressStandIn) {
      pattern += "[0-9A-F:]{17}";
    } else if (c == kPortStandIn) {
      pattern += "([0-9]+)";
    } else {
      if (kSpecial.find(c) != std::string_view::npos) pattern += '\\';
      pattern += c;
    }
  }
  return std::regex(pattern + "$");
}

}  // namespace

VirtualNode::VirtualNode(const Image& image, std::vector<std::string> args, uint16_t port)
    : image_(image) {
  std::vector<std::string> argv{image.path, "--port", std::to_string(port), "--trace"};
  argv.insert(argv.end(), args.begin(), args.end());
  process_ = std::make_unique<ChildProcess>(argv);
  const auto listening = process_->waitForLineContaining(Stream::Err, "listening on", 10s);
  if (!listening) throw std::runtime_error(std::string(image.name) + " did not start");
  std::smatch match;
  static const std::regex pattern = listeningLinePattern();
  if (!std::regex_match(*listening, match, pattern)) {
    throw std::runtime_error("unexpected listening line: " + *listening);
  }
  port_ = static_cast<uint16_t>(std::stoul(match[1]));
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
