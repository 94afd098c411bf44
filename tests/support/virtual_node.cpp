#include "virtual_node.h"

#include <signal.h>

#include <chrono>
#include <regex>
#include <stdexcept>
#include <thread>

namespace test_support {

using namespace std::chrono_literals;
using Stream = ChildProcess::Stream;

namespace {

constexpr auto kFirstConversion = 200ms;

}  // namespace

VirtualNode::VirtualNode(const Image& image, std::vector<std::string> args, uint16_t port)
    : image_(image) {
  std::vector<std::string> argv{image.path, "--port", std::to_string(port), "--trace"};
  argv.insert(argv.end(), args.begin(), args.end());
  process_ = std::make_unique<ChildProcess>(argv);
  const auto listening = process_->waitForLineContaining(Stream::Err, "listening on", 10s);
  if (!listening) throw std::runtime_error(std::string(image.name) + " did not start");
  std::smatch match;
  const std::regex pattern(
      "^spp: \"PicoW Serial [0-9A-F:]{17}\" listening on 127\\.0\\.0\\.1:([0-9]+) ");
  if (!std::regex_search(*listening, match, pattern)) {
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
