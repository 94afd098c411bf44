// The key file and the Ed25519 calls behind it: RFC 8032's first test vector, and the file's
// rules (format, owner-only, never overwritten).
#include "signing_key.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using image_sign::SigningKey;

std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

const std::string kRfcSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";

class SigningKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(image_sign::initCrypto());
    dir_ = fs::temp_directory_path() /
           ("orvane-signing-key-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void writeText(const std::string& name, const std::string& text, mode_t mode) const {
    std::ofstream(path(name)) << text;
    ::chmod(path(name).c_str(), mode);
  }
  fs::path dir_;
};

TEST_F(SigningKeyTest, SignsAsRfc8032Says) {
  const auto seed = fromHex(kRfcSeed);
  const SigningKey key = SigningKey::fromSeed(std::span<const uint8_t, 32>(seed.data(), 32));
  const auto expectedPublic =
      fromHex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  EXPECT_TRUE(std::equal(key.publicKey().begin(), key.publicKey().end(), expectedPublic.begin()));
  const auto signature = key.sign({});
  const auto expected = fromHex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701c"
      "f9b46bd25bf5f0595bbe24655141438e7a100b");
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), expected.begin()));
  EXPECT_TRUE(image_sign::verify(key.publicKey(), {}, signature));
  const uint8_t other[1] = {0};
  EXPECT_FALSE(image_sign::verify(key.publicKey(), other, signature));
}

TEST_F(SigningKeyTest, KeyTextIsSixtyFourHexDigitsOnOneLine) {
  struct Case {
    std::string text;
    bool valid;
  };
  const Case cases[] = {
      {kRfcSeed + "\n", true},
      {kRfcSeed, true},
      {"9D61B19DEFFD5A60BA844AF492EC2CC44449C5697B326919703BAC031CAE7F60\n", true},
      {kRfcSeed.substr(0, 62) + "\n", false},
      {kRfcSeed + "00\n", false},
      {kRfcSeed + "\n\n", false},
      {"g" + kRfcSeed.substr(1), false},
      {" " + kRfcSeed.substr(1), false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(image_sign::parseKeyText(c.text).has_value(), c.valid) << "'" << c.text << "'";
  }
}

TEST_F(SigningKeyTest, AWrittenKeyIsOwnerOnlyReadsBackAndIsNeverOverwritten) {
  const SigningKey key = SigningKey::draw();
  std::string error;
  ASSERT_TRUE(image_sign::writeNewKeyFile(path("key"), key, error)) << error;
  struct stat info {};
  ASSERT_EQ(::stat(path("key").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);

  const auto back = image_sign::readKeyFile(path("key"), error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->publicKey(), key.publicKey());

  const SigningKey other = SigningKey::draw();
  EXPECT_FALSE(image_sign::writeNewKeyFile(path("key"), other, error));
  EXPECT_NE(error.find("never overwritten"), std::string::npos) << error;
  EXPECT_EQ(image_sign::readKeyFile(path("key"), error)->publicKey(), key.publicKey());
}

TEST_F(SigningKeyTest, RefusesKeyFilesOthersCanReadOrThatHoldNoKey) {
  std::string error;
  writeText("shared", kRfcSeed + "\n", 0640);
  EXPECT_FALSE(image_sign::readKeyFile(path("shared"), error));
  EXPECT_NE(error.find("readable by others"), std::string::npos) << error;

  writeText("garbage", std::string(300, 'a'), 0600);
  EXPECT_FALSE(image_sign::readKeyFile(path("garbage"), error));
  EXPECT_NE(error.find("not an image signing key"), std::string::npos) << error;

  EXPECT_FALSE(image_sign::readKeyFile(path("missing"), error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

}  // namespace
