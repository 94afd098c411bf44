// The images the tests run are the board table's, one for each board, in its order.
#include "node_images.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "build_profile.h"

namespace test_support {
namespace {

TEST(NodeImages, OneBuiltImageForEachBoardInTheTablesOrder) {
  ASSERT_EQ(nodeImages().size(), orvane::kBuildProfiles.size());
  for (size_t i = 0; i < nodeImages().size(); ++i) {
    const Image& image = nodeImages()[i];
    EXPECT_EQ(&image.profile, &orvane::kBuildProfiles[i]);
    EXPECT_STREQ(image.name, orvane::kBuildProfiles[i].name);
    // Each image is built under its board's name.
    const std::string path = image.path;
    EXPECT_TRUE(path.ends_with("/" + std::string(image.name))) << path;
    EXPECT_EQ(::access(image.path, X_OK), 0) << path;
  }
}

}  // namespace
}  // namespace test_support
