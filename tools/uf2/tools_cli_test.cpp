// The two programs as the firmware build runs them: exit status, output files, and one clear
// line on stderr for bad input.
#include <gtest/gtest.h>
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
#include "test_bytes.h"
#include "tool_test_folder.h"

namespace {

namespace fs = std::filesystem;

class ToolsCli : public ToolTestFolder {
 protected:
  void SetUp() override { makeFolder("orvane-image-tools-"); }

  ToolRun run(const std::string& arguments) const { return runCommand(arguments); }

  static size_t lines(const std::string& text) {
    return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  }
};

// Seals the first 100 pattern bytes and lays the 256-byte block over the image's start, so bytes
// 100 to 251 become zero and the CRC follows. `size` must be at least 256, or the copy would run
// past the end.
std::vector<uint8_t> sealedImage(size_t size) {
  auto image = patternImage(size);
  const auto block = *boot_block::seal(std::vector<uint8_t>(image.begin(), image.begin() + 100));
  std::copy(block.begin(), block.end(), image.begin());
  return image;
}

TEST_F(ToolsCli, Uf2WriterTurnsASealedImageIntoBlocks) {
  writeBytes("image.bin", sealedImage(700));
  const ToolRun r =
      run(std::string(ORVANE_UF2_TOOL) + " " + path("image.bin") + " " + path("out.uf2"));
  ASSERT_EQ(r.status, 0) << r.stderrText;
  EXPECT_EQ(r.stderrText, "");
  const auto uf2 = readBytes("out.uf2");
  // 700 bytes need three payloads of 256, as two hold only 512, and each payload takes a 512-byte
  // block.
  ASSERT_EQ(uf2.size(), 3U * 512);
  // In the first block, the word at 12 is the target address and the one at 28 the family id.
  EXPECT_EQ(wordAt(uf2, 12), 0x10000000U);
  EXPECT_EQ(wordAt(uf2, 28), 0xE48BFF56U);
}

// Each refusal: status 2, one line naming the problem, and no output file left behind.
TEST_F(ToolsCli, BadInputIsRefusedWithOneLine) {
  writeBytes("unsealed.bin", patternImage(700));
  // One byte over the limit but properly sealed, so the size is the only reason to refuse it.
  writeBytes("too-big.bin", sealedImage(2 * 1024 * 1024 + 1));
  writeBytes("code-253.bin", patternImage(253));
  struct Case {
    std::string arguments;
    std::string mentions;
  };
  const std::string uf2Tool = ORVANE_UF2_TOOL;
  const std::string sealTool = ORVANE_BOOT2_SEAL_TOOL;
  // image.bin is not written in this test; that case stops at the argument count, before any file
  // is opened. The cases share the output name "out", so a file left by one would also fail those
  // after it.
  const Case cases[] = {
      {uf2Tool, "usage"},
      {uf2Tool + " " + path("image.bin"), "usage"},
      {uf2Tool + " " + path("missing.bin") + " " + path("out"), "cannot read"},
      {uf2Tool + " " + path("unsealed.bin") + " " + path("out"), "boot block"},
      {uf2Tool + " " + path("too-big.bin") + " " + path("out"), "2 MiB"},
      {sealTool, "usage"},
      {sealTool + " " + path("missing.bin") + " " + path("out"), "cannot read"},
      {sealTool + " " + path("code-253.bin") + " " + path("out"), "at most 252"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const ToolRun r = run(c.arguments);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines(r.stderrText), 1U) << r.stderrText;
    EXPECT_NE(r.stderrText.find(c.mentions), std::string::npos) << r.stderrText;
    EXPECT_FALSE(fs::exists(path("out")));
  }
}

TEST_F(ToolsCli, UnwritableOutputIsRefused) {
  // Sealed and small enough to pass the checks on the input, so the run gets as far as writing,
  // which fails because opening a file does not create its folder.
  writeBytes("image.bin", sealedImage(300));
  const ToolRun r = run(std::string(ORVANE_UF2_TOOL) + " " + path("image.bin") + " " +
                        path("no-such-dir/out.uf2"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.stderrText.find("cannot write"), std::string::npos) << r.stderrText;
}

TEST_F(ToolsCli, SealerWritesAssemblyOfTheSealedBlock) {
  const auto code = patternImage(88);
  writeBytes("code.bin", code);
  const ToolRun r =
      run(std::string(ORVANE_BOOT2_SEAL_TOOL) + " " + path("code.bin") + " " + path("b.S"));
  ASSERT_EQ(r.status, 0) << r.stderrText;
  const auto source = readBytes("b.S");
  const std::string text(source.begin(), source.end());
  // The expected text comes from the same library calls, so this checks that the program passes
  // the code and the result through unchanged.
  EXPECT_EQ(text, boot_block::toAssembly(*boot_block::seal(code)));
}

}  // namespace
