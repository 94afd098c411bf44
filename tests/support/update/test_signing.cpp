#include "test_signing.h"

#include "update/update_file.h"

namespace test_support {

using namespace orvane::update;

TestSigningKey testSigningKey(uint8_t seedByte) {
  sodiumReady();
  std::array<uint8_t, crypto_sign_SEEDBYTES> seed{};
  seed.fill(seedByte);
  TestSigningKey key;
  crypto_sign_seed_keypair(key.publicKey.data(), key.secret.data(), seed.data());
  return key;
}

ImageHash sha256Of(std::span<const uint8_t> bytes) {
  SodiumSha256 sha;
  sha.start();
  sha.add(bytes);
  return sha.finish();
}

ImageHeader signImageHeader(ImageHeader header, std::span<const uint8_t> image,
                            const TestSigningKey& key) {
  header.imageSize = static_cast<uint32_t>(image.size());
  header.imageHash = sha256Of(image);
  const ImageHeaderBytes bytes = serializeImageHeader(header);
  crypto_sign_detached(header.signature.data(), nullptr, bytes.data(), kSignedHeaderBytes,
                       key.secret.data());
  return header;
}

std::vector<uint8_t> updateFileBytes(std::span<const UpdateEntry> entries) {
  const UpdateFilePreamble preamble =
      serializeUpdateFilePreamble(static_cast<uint32_t>(entries.size()));
  std::vector<uint8_t> out(preamble.begin(), preamble.end());
  for (const UpdateEntry& e : entries) {
    const ImageHeaderBytes h = serializeImageHeader(e.header);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), e.image.begin(), e.image.end());
  }
  return out;
}

}  // namespace test_support
