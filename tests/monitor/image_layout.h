// What a node image's record layout means to the monitor's tests: the name the monitor gives
// it (which --layout takes and the discovery reports), and whether it shows the outputs. A
// test that keeps expected readings keeps them per layout, so a new board of a known layout
// needs none of its own.
#pragma once

#include <stdexcept>
#include <string>

#include "node_images.h"
#include "record.h"

namespace orvane::monitor::testing_support {

inline Layout monitorLayoutOf(const test_support::Image& image) {
  for (const Layout layout : {Layout::Orvane, Layout::OrvaneI2C1}) {
    if (recordLayoutOf(layout) == image.profile.recordLayout) return layout;
  }
  throw std::invalid_argument(std::string(image.name) + ": a record layout the monitor lacks");
}

inline std::string layoutNameOf(const test_support::Image& image) {
  return std::string(layoutName(monitorLayoutOf(image)));
}

inline bool recordShowsOutputs(const test_support::Image& image) {
  return image.profile.recordLayout == protocol::RecordLayout::FixedFieldsWithOutputs;
}

}  // namespace orvane::monitor::testing_support
