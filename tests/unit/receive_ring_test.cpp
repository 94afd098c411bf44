#include "receive_ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using platform::ReceiveRing;

TEST(ReceiveRing, HoldsThirtyOneBytesAndDropsTheNext) {
  ReceiveRing ring;
  for (int i = 0; i < 31; ++i) EXPECT_TRUE(ring.push(static_cast<uint8_t>(i)));
  EXPECT_EQ(ring.size(), 31u);
  EXPECT_FALSE(ring.push(0xAA));
  EXPECT_FALSE(ring.push(0xBB));
  EXPECT_EQ(ring.dropped(), 2u);
  EXPECT_EQ(ring.size(), 31u);
  for (int i = 0; i < 31; ++i) EXPECT_EQ(ring.pop(), i);  // the dropped bytes never appear
  EXPECT_EQ(ring.pop(), -1);
  EXPECT_TRUE(ring.empty());
}

TEST(ReceiveRing, KeepsOrderAcrossTheWrap) {
  ReceiveRing ring;
  int nextIn = 0;
  int nextOut = 0;
  // Uneven batches so the indices pass the end of the slots at every phase.
  for (int round = 0; round < 40; ++round) {
    const int batch = 1 + round % 31;
    for (int i = 0; i < batch; ++i) ASSERT_TRUE(ring.push(static_cast<uint8_t>(nextIn++)));
    EXPECT_EQ(ring.size(), static_cast<size_t>(batch));
    for (int i = 0; i < batch; ++i) ASSERT_EQ(ring.pop(), (nextOut++) & 0xFF);
  }
  EXPECT_EQ(ring.dropped(), 0u);
}

TEST(ReceiveRing, CountsTheBytesAheadOfTheFirstOfAValueAcrossTheWrap) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t before;
  };
  const std::vector<Case> cases{
      {"empty", {}, 0},
      {"none of it", {1, 2, 3}, 3},
      {"at the head", {0, 1, 2}, 0},
      {"in the middle", {1, 2, 0, 3, 0}, 2},
      {"last", {5, 6, 7, 0}, 3},
  };
  for (const int taken : {0, 20, 31}) {
    for (const Case& c : cases) {
      ReceiveRing ring;
      for (int i = 0; i < taken; ++i) {  // moves the indices on, so the bytes wrap
        ASSERT_TRUE(ring.push(9));
        ASSERT_EQ(ring.pop(), 9);
      }
      for (const uint8_t byte : c.bytes) ASSERT_TRUE(ring.push(byte));
      EXPECT_EQ(ring.countBefore(0), c.before) << c.what << " after " << taken;
      EXPECT_EQ(ring.size(), c.bytes.size()) << c.what << ": nothing taken";
    }
  }
}

TEST(ReceiveRing, FreesASlotPerByteTaken) {
  ReceiveRing ring;
  for (int i = 0; i < 31; ++i) ring.push(static_cast<uint8_t>('a' + i % 26));
  EXPECT_EQ(ring.pop(), 'a');
  EXPECT_TRUE(ring.push(0xFF));
  EXPECT_FALSE(ring.push(0xFE));
  for (int i = 1; i < 31; ++i) EXPECT_EQ(ring.pop(), 'a' + i % 26);
  EXPECT_EQ(ring.pop(), 0xFF);  // a byte value of 255 is not confused with "empty"
  EXPECT_EQ(ring.pop(), -1);
}

}  // namespace
