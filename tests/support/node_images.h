// The node images built for the virtual board, one per board in the table, in its order: a
// test that runs every image takes them from here, so a new board reaches it untouched.
#pragma once

#include <span>

#include "build_profile.h"

namespace test_support {

struct Image {
  const char* name;
  const char* path;
  const orvane::BuildProfile& profile;
};

// Every image, in the board table's order.
std::span<const Image> nodeImages();

// The first image whose record has `layout`; throws when no board has it.
const Image& firstImageWith(orvane::RecordLayout layout);

}  // namespace test_support
