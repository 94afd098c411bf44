// orvane-image-sign as the firmware build runs it: the files it writes, and one clear line on
// stderr with exit status 2 for bad input.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot_block.h"
#include "signing_key.h"
#include "tool_test_folder.h"
#include "update/update_file.h"

namespace {

namespace fs = std::filesystem;

class ImageSignCli : public ToolTestFolder {
 protected:
  void SetUp() override {
    ASSERT_TRUE(image_sign::initCrypto());
    makeFolder("orvane-image-sign-");
    ASSERT_EQ(run("keygen " + path("key")).status, 0);
    std::vector<uint8_t> boot(400, 0x11);
    const auto block = *boot_block::seal(std::span(boot).first(100));
    std::copy(block.begin(), block.end(), boot.begin());
    writeBytes("boot.bin", boot);
    writeBytes("a.image", std::vector<uint8_t>(2000, 0xA5));
    writeBytes("b.image", std::vector<uint8_t>(2004, 0x5A));
  }
  std::string facts() const {
    return " --key " + path("key") + " --version 0.2.0 --board pico_w --image Orvane ";
  }

  ToolRun run(const std::string& arguments) const {
    return runCommand(std::string(ORVANE_IMAGE_SIGN_TOOL) + " " + arguments);
  }
};

TEST_F(ImageSignCli, WritesTheUpdateFileTheUf2AndThePublicKeyForOneKey) {
  ASSERT_EQ(run("update" + facts() + "--slot-a " + path("a.image") + " --slot-b " +
                path("b.image") + " -o " + path("out.update"))
                .status,
            0);
  ASSERT_EQ(run("uf2" + facts() + "--boot-stage " + path("boot.bin") + " --slot-a " +
                path("a.image") + " -o " + path("out.uf2") + " --bin " + path("out.bin"))
                .status,
            0);
  ASSERT_EQ(run("public-key --key " + path("key") + " -o " + path("key.h")).status, 0);

  const auto file = readBytes("out.update");
  const auto parsed = orvane::update::parseUpdateFile(file);
  ASSERT_EQ(parsed.error, orvane::update::UpdateFileError::None);
  EXPECT_EQ(parsed.entries[0].header.version, 0x000200u);
  EXPECT_EQ(parsed.entries[1].image.size(), 2004u);

  // 2 boot-stage pages, 16 + 8 pages of slot A, 16 erased pages of slot B.
  EXPECT_EQ(readBytes("out.uf2").size(), (2 + 16 + 8 + 16) * 512u);
  EXPECT_EQ(readBytes("out.bin").size(), 0x101000u);

  EXPECT_EQ(
      run("check --key " + path("key") + " " + path("out.update") + " " + path("out.uf2")).status,
      0);
  ASSERT_EQ(run("keygen " + path("other-key")).status, 0);
  const ToolRun otherKey = run("check --key " + path("other-key") + " " + path("out.uf2"));
  EXPECT_EQ(otherKey.status, 2);
  EXPECT_NE(otherKey.stderrText.find("not signed by this key"), std::string::npos);
  auto uf2 = readBytes("out.uf2");
  uf2.resize(uf2.size() - 512);
  writeBytes("short.uf2", uf2);
  EXPECT_EQ(run("check --key " + path("key") + " " + path("short.uf2")).status, 2);

  std::string error;
  const auto key = image_sign::readKeyFile(path("key"), error);
  ASSERT_TRUE(key) << error;
  std::ifstream header(path("key.h"));
  const std::string text((std::istreambuf_iterator<char>(header)),
                         std::istreambuf_iterator<char>());
  char first[8];
  std::snprintf(first, sizeof first, "0x%02x,", key->publicKey()[0]);
  EXPECT_NE(text.find(std::string("kPublicKey = {\n    ") + first), std::string::npos) << text;
  EXPECT_EQ(text.find(key->fileText().substr(0, 16)), std::string::npos)
      << "the header holds the secret seed";
}

TEST_F(ImageSignCli, BadInputGetsOneLineAndStatusTwo) {
  ::chmod(path("key").c_str(), 0600);
  writeBytes("shared-key", readBytes("key"));
  ::chmod(path("shared-key").c_str(), 0644);
  const std::string out = " -o " + path("out") + " ";
  const std::string cases[] = {
      "",
      "frobnicate",
      "keygen " + path("key"),
      "sign" + facts() + "--slot 0x10000 " + path("missing.image") + out,
      "sign" + facts() + "--slot 0x12345 " + path("a.image") + out,
      "sign" + facts() + "--slot ten " + path("a.image") + out,
      "sign --key " + path("key") + " --version 1.2 --board pico_w --image Orvane --slot 0x10000 " +
          path("a.image") + out,
      "sign --key " + path("shared-key") +
          " --version 1.2.0 --board pico_w --image Orvane --slot 0x10000 " + path("a.image") + out,
      "uf2" + facts() + "--boot-stage " + path("a.image") + " --slot-a " + path("a.image") + out,
      "update" + facts() + "--slot-a " + path("a.image") + out,
  };
  for (const std::string& arguments : cases) {
    const ToolRun result = run(arguments);
    EXPECT_EQ(result.status, 2) << arguments;
    EXPECT_EQ(std::count(result.stderrText.begin(), result.stderrText.end(), '\n'), 1)
        << arguments << ": " << result.stderrText;
    EXPECT_EQ(result.stderrText.rfind("orvane-image-sign: ", 0), 0u) << result.stderrText;
  }
  EXPECT_FALSE(fs::exists(path("out")));
}

}  // namespace
