// Signed headers and update files for tests, from a raw Ed25519 key drawn from a seed so every
// run signs alike. Test use only: the build tree's own signer and key make the real images.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include <sodium.h>

#include "sodium_crypto.h"
#include "update/image_header.h"

namespace test_support {

struct TestSigningKey {
  std::array<uint8_t, crypto_sign_SECRETKEYBYTES> secret{};
  orvane::update::PublicKey publicKey{};
};

TestSigningKey testSigningKey(uint8_t seedByte);

// `header` with the image's size and SHA-256 filled in, signed over its first 88 bytes.
orvane::update::ImageHeader signImageHeader(orvane::update::ImageHeader header,
                                            std::span<const uint8_t> image,
                                            const TestSigningKey& key);

orvane::update::ImageHash sha256Of(std::span<const uint8_t> bytes);

struct UpdateEntry {
  orvane::update::ImageHeader header;
  std::vector<uint8_t> image;
};

std::vector<uint8_t> updateFileBytes(std::span<const UpdateEntry> entries);

}  // namespace test_support
