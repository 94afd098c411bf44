// orvane-update-test-sign: test keys and signed .update files for tests, from a seed so every
// run signs alike. Test use only; never installed (README.md beside this file).
#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "test_signing.h"
#include "update/slot_layout.h"
#include "update/version_text.h"

namespace {

using namespace orvane::update;

constexpr const char* kName = "orvane-update-test-sign";

bool writeFile(const std::string& path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) std::cerr << kName << ": cannot write " << path << "\n";
  return static_cast<bool>(out);
}

std::optional<std::vector<uint8_t>> readFile(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << kName << ": cannot open " << path << "\n";
    return std::nullopt;
  }
  std::vector<uint8_t> bytes;
  bytes.resize(limit + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<size_t>(in.gcount()));
  if (bytes.size() > limit) {
    std::cerr << kName << ": " << path << " is larger than " << limit << " bytes\n";
    return std::nullopt;
  }
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Test keys and signed .update files (test use only)"};
  app.require_subcommand(1);
  unsigned seed = 7;
  std::string publicOut;
  auto* key = app.add_subcommand("public-key", "write the raw 32-byte public key of a seed");
  key->add_option("--seed", seed, "key seed 0..255")->check(CLI::Range(0, 255));
  key->add_option("--out", publicOut, "output file")->required();

  auto* sign = app.add_subcommand("update", "write a signed .update file with one entry per slot");
  std::string versionArg, board = "pico_w", imageName = "Orvane", imageA, imageB, out;
  bool downgrade = false;
  uint32_t flashSize = 2 * 1024 * 1024;
  sign->add_option("--seed", seed, "key seed 0..255")->check(CLI::Range(0, 255));
  sign->add_option("--version", versionArg, "MAJOR.MINOR.PATCH")->required();
  sign->add_option("--board", board, "board name");
  sign->add_option("--image-name", imageName, "image name");
  sign->add_option("--slot-a", imageA, "the image linked for slot A")->required();
  sign->add_option("--slot-b", imageB, "the image linked for slot B")->required();
  sign->add_option("--flash-size", flashSize, "flash size in bytes");
  sign->add_flag("--downgrade", downgrade, "allow replacing a newer image");
  sign->add_option("--out", out, "output .update file")->required();
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  const test_support::TestSigningKey signing =
      test_support::testSigningKey(static_cast<uint8_t>(seed));
  if (*key) return writeFile(publicOut, signing.publicKey) ? 0 : 1;

  const std::optional<uint32_t> parsedVersion = parseVersion(versionArg);
  if (!parsedVersion) {
    std::cerr << kName << ": --version: expected MAJOR.MINOR.PATCH, got '" << versionArg << "'\n";
    return 2;
  }
  const uint32_t version = *parsedVersion;
  if (board.size() > kNameSize || imageName.size() > kNameSize) {
    std::cerr << kName << ": board and image names are at most 16 bytes\n";
    return 2;
  }
  std::vector<test_support::UpdateEntry> entries;
  for (const auto& [path, slot] :
       {std::pair{imageA, kSlotAOffset}, std::pair{imageB, slotBOffset(flashSize)}}) {
    const auto image = readFile(path, 16u * 1024 * 1024);
    if (!image) return 2;
    ImageHeader h;
    h.flags = downgrade ? kDowngradeFlag : 0;
    h.version = version;
    h.slotOffset = slot;
    h.boardName = makeName(board);
    h.imageName = makeName(imageName);
    entries.push_back({test_support::signImageHeader(h, *image, signing), *image});
  }
  return writeFile(out, test_support::updateFileBytes(entries)) ? 0 : 1;
}
