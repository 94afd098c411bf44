// The node's main() lives in its image (boards/virtual/node_main.cpp); these executables bring
// gtest's.
#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
