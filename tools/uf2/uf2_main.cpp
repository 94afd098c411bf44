// orvane-uf2 IMAGE.bin OUT.uf2
// Wraps a raw flash image (starting at the boot block, as objcopy -O binary writes it) into a
// UF2 file for the RP2040's BOOTSEL drive. Refuses an image the boot ROM would not start.
#include <string>

#include "boot_block.h"
#include "file_io.h"
#include "uf2_writer.h"

namespace {
constexpr const char* kTool = "orvane-uf2";
}

int main(int argc, char** argv) {
  if (argc != 3) return tool_io::userError(kTool, "usage: orvane-uf2 IMAGE.bin OUT.uf2");
  const std::string inputPath = argv[1];
  const std::string outputPath = argv[2];

  const auto image = tool_io::readFile(inputPath);
  if (!image) return tool_io::userError(kTool, "cannot read " + inputPath);
  if (image->size() > uf2::kRp2040FlashSize) {
    return tool_io::userError(kTool, inputPath + " is " + std::to_string(image->size()) +
                                         " bytes, more than the 2 MiB flash");
  }
  if (!boot_block::startsWithSealedBlock(*image)) {
    return tool_io::userError(kTool, inputPath +
                                         " does not start with a boot block carrying a valid "
                                         "CRC; the boot ROM would not run it");
  }

  const auto uf2 = uf2::encode(*image, uf2::kRp2040FlashBase, uf2::kRp2040FamilyId);
  if (!tool_io::writeFile(outputPath, uf2)) {
    return tool_io::userError(kTool, "cannot write " + outputPath);
  }
  return 0;
}
