/*
 * Joins the board table and the list of built image paths, index by index, into one constant array
 * that the lookups read.
 */
#include "node_images.h"

#include <array>
#include <cstddef>
#include <stdexcept>
#include <utility>

#include "node_image_paths.h"

namespace test_support {
namespace {

static_assert(std::size(kNodeImagePaths) == orvane::kBuildProfiles.size(),
              "one built image for each board in the table");

// The indexes 0, 1, ... expand to one Image each; `profile` refers to the table's own entry, not a
// copy.
template <size_t... index>
constexpr std::array<Image, sizeof...(index)> imagesOf(std::index_sequence<index...>) {
  return {Image{orvane::kBuildProfiles[index].name, kNodeImagePaths[index],
                orvane::kBuildProfiles[index]}...};
}

const auto kImages = imagesOf(std::make_index_sequence<orvane::kBuildProfiles.size()>());

}  // namespace

std::span<const Image> nodeImages() {
  return kImages;
}

// The reference stays valid for the whole run, since it points into kImages.
const Image& firstImageWith(orvane::RecordLayout layout) {
  for (const Image& image : kImages) {
    if (image.profile.recordLayout == layout) return image;
  }
  throw std::invalid_argument("no board has the record layout asked for");
}

}  // namespace test_support
