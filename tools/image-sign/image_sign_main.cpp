// orvane-image-sign: draws image signing keys, signs chip images for their slot, and writes
// what a board is updated or flashed with.
//   keygen KEY                     a new key file, readable by its owner only
//   public-key --key KEY -o OUT.h  the firmware's header with the public key
//   sign     [facts] --slot OFFSET IMAGE.bin -o HEADER      the 152-byte signed header
//   update   [facts] --slot-a A.bin --slot-b B.bin -o OUT.update
//   uf2      [facts] --boot-stage BOOT.bin --slot-a A.bin -o OUT.uf2 [--bin OUT.bin]
//   check    --key KEY [--flash-kib N] FILE.update|FILE.uf2...   whole and signed by KEY?
// [facts]: --key KEY --version X.Y.Z --board NAME --image NAME [--downgrade] [--flash-kib N]
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "file_io.h"
#include "image_files.h"
#include "update/slot_layout.h"

namespace {

constexpr const char* kTool = "orvane-image-sign";
// Nothing this tool reads is larger than a flash.
constexpr size_t kLargestInput = 16 * 1024 * 1024;

struct FactOptions {
  std::string keyPath;
  std::string version;
  std::string board;
  std::string image;
  bool downgrade = false;
  uint32_t flashKiB = 2048;
};

void addFactOptions(CLI::App& command, FactOptions& facts) {
  command.add_option("--key", facts.keyPath, "Image signing key file")->required();
  command.add_option("--version", facts.version, "Image version, MAJOR.MINOR.PATCH")->required();
  command.add_option("--board", facts.board, "Board name the image is for")->required();
  command.add_option("--image", facts.image, "Image name (the build profile)")->required();
  command.add_flag("--downgrade", facts.downgrade,
                   "Let this image replace a newer one (a deliberate downgrade)");
  command.add_option("--flash-kib", facts.flashKiB, "Size of the board's flash in KiB")
      ->check(CLI::Range(256u, 16u * 1024u));
}

struct Inputs {
  std::optional<image_sign::SigningKey> key;
  image_sign::ImageFacts facts;
};

// The key and the facts checked, or a one-line message and false.
bool loadInputs(const FactOptions& options, Inputs& inputs, int& status) {
  std::string error;
  inputs.key = image_sign::readKeyFile(options.keyPath, error);
  if (!inputs.key) {
    status = tool_io::userError(kTool, error);
    return false;
  }
  const auto version = image_sign::parseVersion(options.version);
  if (!version) {
    status = tool_io::userError(kTool, "--version " + options.version +
                                           ": expected MAJOR.MINOR.PATCH (minor, patch < 256)");
    return false;
  }
  const auto board = image_sign::parseName(options.board);
  const auto image = image_sign::parseName(options.image);
  if (!board || !image) {
    status = tool_io::userError(kTool, "--board and --image take 1 to 16 printable characters");
    return false;
  }
  inputs.facts = {*version, options.downgrade, *board, *image, options.flashKiB * 1024};
  return true;
}

std::optional<std::vector<uint8_t>> readInput(const std::string& path, int& status) {
  auto bytes = tool_io::readFile(path);
  if (!bytes) {
    status = tool_io::userError(kTool, "cannot read " + path);
    return std::nullopt;
  }
  if (bytes->size() > kLargestInput) {
    status = tool_io::userError(kTool, path + " is larger than any flash");
    return std::nullopt;
  }
  return bytes;
}

int writeOutput(const std::string& path, std::span<const uint8_t> bytes) {
  if (!tool_io::writeFile(path, bytes)) return tool_io::userError(kTool, "cannot write " + path);
  return 0;
}

std::optional<image_sign::SignedImage> signFile(const Inputs& inputs, uint32_t slotOffset,
                                                const std::vector<uint8_t>& image,
                                                const std::string& path, int& status) {
  std::string error;
  const auto header = image_sign::signImage(*inputs.key, inputs.facts, slotOffset, image, error);
  if (!header) {
    status = tool_io::userError(kTool, path + ": " + error);
    return std::nullopt;
  }
  return image_sign::SignedImage{*header, image};
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Signs Orvane chip images and writes their update and UF2 files", kTool};
  app.require_subcommand(1);

  std::string keygenPath;
  auto* keygen = app.add_subcommand("keygen", "Draw a new image signing key into a new file");
  keygen->add_option("KEY", keygenPath, "Key file to create (never overwritten)")->required();

  std::string publicKeyPath, headerPath;
  auto* publicKey = app.add_subcommand("public-key", "Write the firmware's public key header");
  publicKey->add_option("--key", publicKeyPath, "Image signing key file")->required();
  publicKey->add_option("-o,--output", headerPath, "C++ header to write")->required();

  FactOptions signFacts;
  std::string signImagePath, signOutput, slotText;
  auto* sign = app.add_subcommand("sign", "Write the signed header of an image for its slot");
  addFactOptions(*sign, signFacts);
  sign->add_option("--slot", slotText, "Flash offset of the slot the image is linked for")
      ->required();
  sign->add_option("IMAGE", signImagePath, "The image as linked for the slot")->required();
  sign->add_option("-o,--output", signOutput, "Header file to write")->required();

  FactOptions updateFacts;
  std::string updateA, updateB, updateOutput;
  auto* update = app.add_subcommand("update", "Write the .update file of both slot builds");
  addFactOptions(*update, updateFacts);
  update->add_option("--slot-a", updateA, "The image linked for slot A")->required();
  update->add_option("--slot-b", updateB, "The image linked for slot B")->required();
  update->add_option("-o,--output", updateOutput, ".update file to write")->required();

  FactOptions uf2Facts;
  std::string bootStagePath, uf2A, uf2Output, binOutput;
  auto* uf2 = app.add_subcommand("uf2", "Write the UF2 that flashes a board with slot A's image");
  addFactOptions(*uf2, uf2Facts);
  uf2->add_option("--boot-stage", bootStagePath, "The boot stage, sealed boot block first")
      ->required();
  uf2->add_option("--slot-a", uf2A, "The image linked for slot A")->required();
  uf2->add_option("-o,--output", uf2Output, "UF2 file to write")->required();
  uf2->add_option("--bin", binOutput, "Also the flash contents from offset 0, as raw bytes");

  std::string checkKeyPath;
  std::vector<std::string> checkPaths;
  uint32_t checkFlashKiB = 2048;
  auto* check = app.add_subcommand("check", "Check .update and .uf2 files against a key");
  check->add_option("--key", checkKeyPath, "Image signing key file")->required();
  check->add_option("--flash-kib", checkFlashKiB, "Size of the board's flash in KiB")
      ->check(CLI::Range(256u, 16u * 1024u));
  check->add_option("FILES", checkPaths, ".update and .uf2 files")->required();

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::fprintf(stderr, "%s: %s\n", kTool, e.what());
    return tool_io::kUserErrorStatus;
  }
  if (!image_sign::initCrypto()) return tool_io::userError(kTool, "libsodium cannot start");

  int status = 0;
  std::string error;
  if (*keygen) {
    const auto key = image_sign::SigningKey::draw();
    if (!image_sign::writeNewKeyFile(keygenPath, key, error)) return tool_io::userError(kTool, error);
    return 0;
  }
  if (*publicKey) {
    const auto key = image_sign::readKeyFile(publicKeyPath, error);
    if (!key) return tool_io::userError(kTool, error);
    const std::string text = image_sign::publicKeyHeader(key->publicKey());
    return writeOutput(headerPath, std::span(reinterpret_cast<const uint8_t*>(text.data()),
                                             text.size()));
  }
  if (*check) {
    const auto key = image_sign::readKeyFile(checkKeyPath, error);
    if (!key) return tool_io::userError(kTool, error);
    for (const std::string& path : checkPaths) {
      const auto bytes = readInput(path, status);
      if (!bytes) return status;
      const bool isUf2 = path.size() >= 4 && path.compare(path.size() - 4, 4, ".uf2") == 0;
      const std::string problem =
          isUf2 ? image_sign::checkUf2(key->publicKey(), *bytes, checkFlashKiB * 1024)
                : image_sign::checkUpdateFile(key->publicKey(), *bytes, checkFlashKiB * 1024);
      if (!problem.empty()) return tool_io::userError(kTool, path + ": " + problem);
    }
    return 0;
  }
  if (*sign) {
    Inputs inputs;
    if (!loadInputs(signFacts, inputs, status)) return status;
    uint32_t slot = 0;
    try {
      size_t used = 0;
      const unsigned long value = std::stoul(slotText, &used, 0);
      if (used != slotText.size() || value > 0xFFFFFFFFul) throw std::out_of_range(slotText);
      slot = static_cast<uint32_t>(value);
    } catch (const std::exception&) {
      return tool_io::userError(kTool, "--slot " + slotText + ": expected a flash offset");
    }
    const auto image = readInput(signImagePath, status);
    if (!image) return status;
    const auto signedImage = signFile(inputs, slot, *image, signImagePath, status);
    if (!signedImage) return status;
    return writeOutput(signOutput, signedImage->header);
  }
  if (*update) {
    Inputs inputs;
    if (!loadInputs(updateFacts, inputs, status)) return status;
    const auto imageA = readInput(updateA, status);
    if (!imageA) return status;
    const auto imageB = readInput(updateB, status);
    if (!imageB) return status;
    const auto a = signFile(inputs, orvane::update::kSlotAOffset, *imageA, updateA, status);
    if (!a) return status;
    const auto b = signFile(inputs, orvane::update::slotBOffset(inputs.facts.flashSize), *imageB,
                            updateB, status);
    if (!b) return status;
    const image_sign::SignedImage entries[] = {*a, *b};
    return writeOutput(updateOutput, image_sign::makeUpdateFile(entries));
  }
  // uf2
  Inputs inputs;
  if (!loadInputs(uf2Facts, inputs, status)) return status;
  const auto bootStage = readInput(bootStagePath, status);
  if (!bootStage) return status;
  const auto imageA = readInput(uf2A, status);
  if (!imageA) return status;
  const auto a = signFile(inputs, orvane::update::kSlotAOffset, *imageA, uf2A, status);
  if (!a) return status;
  const auto flash = image_sign::composeFlash(*bootStage, *a, inputs.facts.flashSize, error);
  if (!flash) return tool_io::userError(kTool, bootStagePath + ": " + error);
  if (!binOutput.empty() && (status = writeOutput(binOutput, flash->bytes)) != 0) return status;
  return writeOutput(uf2Output, uf2::encodeRegions(flash->regions, uf2::kRp2040FamilyId));
}
