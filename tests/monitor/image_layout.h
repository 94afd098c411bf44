// What a node image's record layout means to the monitor's tests: its name (which --layout
// takes), and whether it shows the outputs. A
// test that keeps expected readings keeps them per layout, so a new board of a known layout
// needs none of its own.
#pragma once

#include <string>

#include "node_images.h"
#include "record.h"

namespace orvane::monitor::testing_support {

inline std::string layoutNameOf(const test_support::Image& image) {
  return std::string(protocol::recordLayoutName(image.profile.recordLayout));
}

inline bool recordShowsOutputs(const test_support::Image& image) {
  return protocol::recordShowsOutputs(image.profile.recordLayout);
}

}  // namespace orvane::monitor::testing_support
