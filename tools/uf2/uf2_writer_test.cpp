#include "uf2_writer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "test_bytes.h"

namespace {

constexpr uint32_t kBase = 0x10000000;

class Uf2LayoutTest : public ::testing::TestWithParam<size_t> {};

// Every block must be self-describing: the boot ROM takes blocks in any order and checks each
// on its own.
TEST_P(Uf2LayoutTest, EveryBlockCarriesMagicFamilyAddressAndNumbering) {
  const size_t imageSize = GetParam();
  const auto image = patternImage(imageSize);
  const auto uf2 = uf2::encode(image, kBase, 0xE48BFF56);

  const size_t expectedBlocks = (imageSize + 255) / 256;
  ASSERT_EQ(uf2.size(), expectedBlocks * 512);
  for (size_t n = 0; n < expectedBlocks; ++n) {
    SCOPED_TRACE("block " + std::to_string(n));
    const size_t at = n * 512;
    EXPECT_EQ(wordAt(uf2, at + 0), 0x0A324655U);
    EXPECT_EQ(wordAt(uf2, at + 4), 0x9E5D5157U);
    EXPECT_EQ(wordAt(uf2, at + 8), 0x00002000U) << "flags: family id present, nothing else";
    EXPECT_EQ(wordAt(uf2, at + 12), kBase + n * 256);
    EXPECT_EQ(wordAt(uf2, at + 16), 256U);
    EXPECT_EQ(wordAt(uf2, at + 20), n);
    EXPECT_EQ(wordAt(uf2, at + 24), expectedBlocks);
    EXPECT_EQ(wordAt(uf2, at + 28), 0xE48BFF56U);
    EXPECT_EQ(wordAt(uf2, at + 508), 0x0AB16F30U);
    // The data area beyond the 256 payload bytes is zero.
    EXPECT_TRUE(std::all_of(uf2.begin() + static_cast<ptrdiff_t>(at + 32 + 256),
                            uf2.begin() + static_cast<ptrdiff_t>(at + 508),
                            [](uint8_t b) { return b == 0; }));
  }
}

// Reassembling the payloads by their target addresses must give back the image exactly, with
// only zeros after its end.
TEST_P(Uf2LayoutTest, PayloadsReassembleToTheImage) {
  const size_t imageSize = GetParam();
  const auto image = patternImage(imageSize);
  const auto uf2 = uf2::encode(image, kBase, 0xE48BFF56);

  std::vector<uint8_t> flash;
  for (size_t at = 0; at < uf2.size(); at += 512) {
    const size_t offset = wordAt(uf2, at + 12) - kBase;
    const size_t length = wordAt(uf2, at + 16);
    if (flash.size() < offset + length) flash.resize(offset + length, 0xEE);
    std::copy_n(uf2.begin() + static_cast<ptrdiff_t>(at + 32), length,
                flash.begin() + static_cast<ptrdiff_t>(offset));
  }
  ASSERT_GE(flash.size(), image.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin()));
  EXPECT_TRUE(std::all_of(flash.begin() + static_cast<ptrdiff_t>(image.size()), flash.end(),
                          [](uint8_t b) { return b == 0; }));
}

// Around the 256-byte page boundary, where an off-by-one loses or duplicates a block.
INSTANTIATE_TEST_SUITE_P(ImageSizes, Uf2LayoutTest,
                         ::testing::Values(1, 255, 256, 257, 511, 512, 513, 17932));

TEST(Uf2Writer, EmptyImageGivesNoBlocks) {
  EXPECT_TRUE(uf2::encode({}, kBase, 0xE48BFF56).empty());
}

TEST(Uf2Writer, BaseAndFamilyAreThoseAsked) {
  const auto uf2 = uf2::encode(patternImage(300), 0x20000000, 0x12345678);
  EXPECT_EQ(wordAt(uf2, 12), 0x20000000U);
  EXPECT_EQ(wordAt(uf2, 512 + 12), 0x20000100U);
  EXPECT_EQ(wordAt(uf2, 28), 0x12345678U);
}

// Regions apart in flash are one file: blocks numbered across all of them, each at its own
// region's addresses.
TEST(Uf2Writer, RegionsAreNumberedAcrossTheFile) {
  const auto first = patternImage(300);
  const auto second = patternImage(256);
  const uf2::Region regions[] = {{0x10000000, first}, {0x10100000, second}};
  const auto uf2 = uf2::encodeRegions(regions, 0xE48BFF56);
  ASSERT_EQ(uf2.size(), 3 * 512U);
  const uint32_t addresses[] = {0x10000000, 0x10000100, 0x10100000};
  for (size_t n = 0; n < 3; ++n) {
    EXPECT_EQ(wordAt(uf2, n * 512 + 12), addresses[n]) << n;
    EXPECT_EQ(wordAt(uf2, n * 512 + 20), n) << n;
    EXPECT_EQ(wordAt(uf2, n * 512 + 24), 3U) << n;
  }
  EXPECT_EQ(uf2[2 * 512 + 32], second[0]);
}

}  // namespace
