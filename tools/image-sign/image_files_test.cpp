// The signed header, the .update file and the UF2's flash contents, read back with the codecs
// the node and the sender use.
#include "image_files.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "boot_block.h"
#include "update/slot_layout.h"
#include "update/slot_pages.h"
#include "update/update_file.h"

namespace {

namespace update = orvane::update;
using image_sign::ImageFacts;
using image_sign::SigningKey;

constexpr uint32_t kFlash = 2 * 1024 * 1024;

std::vector<uint8_t> pattern(size_t size, uint8_t salt) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256 + salt);
  return bytes;
}

ImageFacts facts(bool downgrade = false) {
  return {update::makeVersion(1, 2, 3), downgrade, update::makeName("pico_w"),
          update::makeName("Orvane"), kFlash};
}

std::vector<uint8_t> sealedBootStage(size_t size) {
  auto bytes = pattern(size, 3);
  const auto block = *boot_block::seal(std::span(bytes).first(200));
  std::copy(block.begin(), block.end(), bytes.begin());
  return bytes;
}

class ImageFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(image_sign::initCrypto()); }
  SigningKey key_ = SigningKey::draw();
  std::string error_;
};

TEST_F(ImageFilesTest, HeaderNamesTheImageAndItsSlotAndIsSignedOverItsFirst88Bytes) {
  const auto image = pattern(5000, 1);
  const auto bytes = image_sign::signImage(key_, facts(true), update::slotBOffset(kFlash), image,
                                           error_);
  ASSERT_TRUE(bytes) << error_;
  const auto header = update::parseImageHeader(*bytes);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->format, 1);
  EXPECT_TRUE(header->downgrade());
  EXPECT_EQ(header->version, 0x010203u);
  EXPECT_EQ(header->slotOffset, 0x100000u);
  EXPECT_EQ(header->imageSize, 5000u);
  EXPECT_EQ(header->boardName, update::makeName("pico_w"));
  EXPECT_EQ(header->imageName, update::makeName("Orvane"));
  update::ImageHash hash{};
  crypto_hash_sha256(hash.data(), image.data(), image.size());
  EXPECT_EQ(header->imageHash, hash);
  EXPECT_EQ(crypto_sign_ed25519_verify_detached(header->signature.data(), bytes->data(), 88,
                                                key_.publicKey().data()),
            0);
  EXPECT_TRUE(image_sign::headerMatches(key_.publicKey(), *bytes, image));
}

TEST_F(ImageFilesTest, AnyChangeToTheSignedBytesTheImageOrTheKeyIsCaught) {
  const auto image = pattern(700, 2);
  const auto bytes = *image_sign::signImage(key_, facts(), update::kSlotAOffset, image, error_);
  for (size_t at = 0; at < update::kImageHeaderSize; ++at) {
    auto tampered = bytes;
    tampered[at] ^= 0x01;
    EXPECT_FALSE(image_sign::headerMatches(key_.publicKey(), tampered, image)) << "byte " << at;
  }
  auto changed = image;
  changed[699] ^= 0x80;
  EXPECT_FALSE(image_sign::headerMatches(key_.publicKey(), bytes, changed));
  EXPECT_FALSE(image_sign::headerMatches(SigningKey::draw().publicKey(), bytes, image));
}

TEST_F(ImageFilesTest, RefusesWhatNoSlotTakes) {
  const auto small = pattern(10, 0);
  EXPECT_FALSE(image_sign::signImage(key_, facts(), 0x20000, small, error_));
  EXPECT_NE(error_.find("not a slot"), std::string::npos) << error_;
  EXPECT_FALSE(image_sign::signImage(key_, facts(), update::kSlotAOffset, {}, error_));
  const auto tooBig = pattern(update::largestImage(kFlash) + 1, 0);
  EXPECT_FALSE(image_sign::signImage(key_, facts(), update::kSlotAOffset, tooBig, error_));
  EXPECT_NE(error_.find("a slot takes 1 to"), std::string::npos) << error_;
  const auto largest = pattern(update::largestImage(kFlash), 0);
  EXPECT_TRUE(image_sign::signImage(key_, facts(), update::kSlotAOffset, largest, error_));
}

TEST_F(ImageFilesTest, VersionsAndNamesAsTheHeaderHoldsThem) {
  EXPECT_EQ(image_sign::parseVersion("0.1.0"), 0x000100u);
  EXPECT_EQ(image_sign::parseVersion("65535.255.255"), 0xFFFFFFFFu);
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "1.256.0", "1.0.256", "65536.0.0", "a.b.c",
                          "1..2", "-1.0.0", "1.2.3 "}) {
    EXPECT_FALSE(image_sign::parseVersion(bad)) << bad;
  }
  EXPECT_TRUE(image_sign::parseName("Orvane_I2C1"));
  EXPECT_TRUE(image_sign::parseName("sixteen_chars_16"));
  for (const char* bad : {"", "seventeen_chars_7", "with space", "tab\t"}) {
    EXPECT_FALSE(image_sign::parseName(bad)) << bad;
  }
}

TEST_F(ImageFilesTest, UpdateFileHoldsBothSlotBuildsAsTheSenderReadsThem) {
  const auto a = pattern(3000, 4);
  const auto b = pattern(3001, 5);
  const image_sign::SignedImage entries[] = {
      {*image_sign::signImage(key_, facts(), update::kSlotAOffset, a, error_), a},
      {*image_sign::signImage(key_, facts(), update::slotBOffset(kFlash), b, error_), b},
  };
  const auto file = image_sign::makeUpdateFile(entries);
  EXPECT_EQ(file.size(), 12 + 2 * 152 + a.size() + b.size());
  const auto parsed = update::parseUpdateFile(file);
  ASSERT_EQ(parsed.error, update::UpdateFileError::None);
  ASSERT_EQ(parsed.entryCount, 2u);
  EXPECT_EQ(parsed.entries[0].header.slotOffset, update::kSlotAOffset);
  EXPECT_EQ(parsed.entries[1].header.slotOffset, 0x100000u);
  EXPECT_TRUE(std::equal(a.begin(), a.end(), parsed.entries[0].image.begin()));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), parsed.entries[1].image.begin()));
  EXPECT_TRUE(image_sign::headerMatches(key_.publicKey(), parsed.entries[1].headerBytes, b));
}

TEST_F(ImageFilesTest, FlashContentsInstallAndConfirmSlotAAndEraseSlotBsHead) {
  const auto bootStage = sealedBootStage(300);
  const auto image = pattern(1000, 6);
  const image_sign::SignedImage a{
      *image_sign::signImage(key_, facts(), update::kSlotAOffset, image, error_), image};
  const auto flash = image_sign::composeFlash(bootStage, a, kFlash, error_);
  ASSERT_TRUE(flash) << error_;
  const std::span<const uint8_t> bytes(flash->bytes);
  ASSERT_EQ(bytes.size(), 0x101000u);
  EXPECT_TRUE(std::equal(bootStage.begin(), bootStage.end(), bytes.begin()));

  const auto headerPage = bytes.subspan(0x10000, 256);
  EXPECT_TRUE(std::equal(a.header.begin(), a.header.end(), headerPage.begin()));
  EXPECT_EQ(update::installSequenceOf(headerPage), 1u);
  EXPECT_FALSE(update::trialPageSaysTried(bytes.subspan(0x10100, 256)));
  const auto header = *update::parseImageHeader(a.header);
  EXPECT_TRUE(update::confirmPageConfirms(bytes.subspan(0x10200, 256), header.imageHash));
  EXPECT_TRUE(std::equal(image.begin(), image.end(), bytes.begin() + 0x11000));
  EXPECT_TRUE(update::pageIsErased(bytes.subspan(0x100000, 0x1000)));

  // What the UF2 writes: the boot stage's pages, slot A's whole first sector, the image's
  // pages, slot B's first sector; nothing of the gaps between.
  ASSERT_EQ(flash->regions.size(), 4u);
  const std::pair<uint32_t, size_t> expected[] = {
      {0x10000000, 512}, {0x10010000, 4096}, {0x10011000, 1024}, {0x10100000, 4096}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(flash->regions[i].address, expected[i].first) << i;
    EXPECT_EQ(flash->regions[i].bytes.size(), expected[i].second) << i;
    EXPECT_EQ(flash->regions[i].bytes.data(), bytes.data() + (expected[i].first - 0x10000000));
  }
}

TEST_F(ImageFilesTest, FlashContentsRefuseABootStageTheBootRomWouldNotRunOrThatOverrunsSlotA) {
  const auto image = pattern(100, 7);
  const image_sign::SignedImage a{
      *image_sign::signImage(key_, facts(), update::kSlotAOffset, image, error_), image};
  EXPECT_FALSE(image_sign::composeFlash(pattern(300, 1), a, kFlash, error_));
  EXPECT_NE(error_.find("valid CRC"), std::string::npos) << error_;
  EXPECT_FALSE(image_sign::composeFlash(sealedBootStage(0x10001), a, kFlash, error_));
  EXPECT_NE(error_.find("before slot A"), std::string::npos) << error_;
  const image_sign::SignedImage b{
      *image_sign::signImage(key_, facts(), update::slotBOffset(kFlash), image, error_), image};
  EXPECT_FALSE(image_sign::composeFlash(sealedBootStage(300), b, kFlash, error_));
}

}  // namespace
