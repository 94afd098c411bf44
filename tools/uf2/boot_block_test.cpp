#include "boot_block.h"

#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "test_bytes.h"

namespace {

std::vector<uint8_t> bytesOf(const char* text) {
  return std::vector<uint8_t>(text, text + std::strlen(text));
}

// Known answers of the CRC-32 the boot ROM uses (the variant catalogued as CRC-32/MPEG-2).
TEST(BootRomCrc32, KnownAnswers) {
  struct Case {
    const char* input;
    uint32_t crc;
  };
  const Case cases[] = {
      {"", 0xFFFFFFFF},  // no final XOR: the initial value comes back unchanged
      {"123456789", 0x0376E6E7},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(boot_block::bootRomCrc32(bytesOf(c.input)), c.crc) << '"' << c.input << '"';
  }
}

TEST(BootBlock, SealPadsTo252AndAppendsTheCrcLittleEndian) {
  const auto code = patternImage(88);
  const auto block = boot_block::seal(code);
  ASSERT_TRUE(block.has_value());
  ASSERT_EQ(block->size(), 256U);
  EXPECT_TRUE(std::equal(code.begin(), code.end(), block->begin()));
  EXPECT_TRUE(
      std::all_of(block->begin() + 88, block->begin() + 252, [](uint8_t b) { return b == 0; }));

  std::vector<uint8_t> first252(block->begin(), block->begin() + 252);
  const std::vector<uint8_t> whole(block->begin(), block->end());
  EXPECT_EQ(wordAt(whole, 252), boot_block::bootRomCrc32(first252));
}

TEST(BootBlock, CodeOfExactly252BytesFitsAndOneMoreDoesNot) {
  EXPECT_TRUE(boot_block::seal(patternImage(252)).has_value());
  EXPECT_FALSE(boot_block::seal(patternImage(253)).has_value());
}

// The boot ROM refuses a block with any byte changed, the CRC's own bytes included.
TEST(BootBlock, AnyCorruptedByteIsDetected) {
  const auto block = *boot_block::seal(patternImage(200));
  std::vector<uint8_t> image(block.begin(), block.end());
  image.resize(1024, 0x5A);  // the rest of the image does not matter
  ASSERT_TRUE(boot_block::startsWithSealedBlock(image));
  for (const size_t position : {0, 1, 100, 199, 200, 251, 252, 255}) {
    auto corrupted = image;
    corrupted[position] ^= 0x01;
    EXPECT_FALSE(boot_block::startsWithSealedBlock(corrupted)) << "byte " << position;
  }
  auto beyond = image;
  beyond[256] ^= 0xFF;
  EXPECT_TRUE(boot_block::startsWithSealedBlock(beyond)) << "only the first 256 bytes count";
}

TEST(BootBlock, ImageShorterThanABlockIsNotSealed) {
  const auto block = *boot_block::seal(patternImage(10));
  const std::vector<uint8_t> truncated(block.begin(), block.begin() + 255);
  EXPECT_FALSE(boot_block::startsWithSealedBlock(truncated));
  EXPECT_FALSE(boot_block::startsWithSealedBlock({}));
}

// What the assembler reads back from the generated source is what goes into flash.
TEST(BootBlock, AssemblySourceHoldsExactlyTheBlockInItsSection) {
  const auto block = *boot_block::seal(patternImage(120));
  const std::string source = boot_block::toAssembly(block);
  EXPECT_NE(source.find(".section .boot2"), std::string::npos);

  std::vector<uint8_t> parsed;
  const std::regex byteValue("0x([0-9a-f]{2})");
  for (std::sregex_iterator it(source.begin(), source.end(), byteValue), end; it != end; ++it) {
    parsed.push_back(static_cast<uint8_t>(std::stoul((*it)[1].str(), nullptr, 16)));
  }
  EXPECT_EQ(parsed, std::vector<uint8_t>(block.begin(), block.end()));
}

}  // namespace
