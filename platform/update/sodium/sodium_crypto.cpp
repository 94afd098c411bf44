#include "sodium_crypto.h"

namespace orvane::update {

static_assert(crypto_sign_BYTES == kSignatureSize);
static_assert(crypto_hash_sha256_BYTES == kImageHashSize);

bool sodiumReady() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

void SodiumSha256::start() { crypto_hash_sha256_init(&state_); }

void SodiumSha256::add(std::span<const uint8_t> bytes) {
  crypto_hash_sha256_update(&state_, bytes.data(), bytes.size());
}

ImageHash SodiumSha256::finish() {
  ImageHash hash{};
  crypto_hash_sha256_final(&state_, hash.data());
  return hash;
}

bool SodiumSignatureCheck::verify(const Signature& signature, std::span<const uint8_t> message) {
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key_.data()) == 0;
}

}  // namespace orvane::update
