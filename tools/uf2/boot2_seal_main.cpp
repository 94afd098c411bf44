// orvane-boot2-seal CODE.bin OUT.S
// Seals the boot block's code (at most 252 bytes) with the boot ROM's CRC and writes it as
// assembler source for the image's .boot2 section.
#include <string>
#include <vector>

#include "boot_block.h"
#include "file_io.h"

namespace {
constexpr const char* kTool = "orvane-boot2-seal";
}

int main(int argc, char** argv) {
  if (argc != 3) return tool_io::userError(kTool, "usage: orvane-boot2-seal CODE.bin OUT.S");
  const std::string inputPath = argv[1];
  const std::string outputPath = argv[2];

  const auto code = tool_io::readFile(inputPath);
  if (!code) return tool_io::userError(kTool, "cannot read " + inputPath);
  const auto block = boot_block::seal(*code);
  if (!block) {
    return tool_io::userError(kTool, inputPath + " is " + std::to_string(code->size()) +
                                         " bytes; the boot block holds at most " +
                                         std::to_string(boot_block::kCodeSize));
  }

  const std::string text = boot_block::toAssembly(*block);
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  if (!tool_io::writeFile(outputPath, bytes)) {
    return tool_io::userError(kTool, "cannot write " + outputPath);
  }
  return 0;
}
