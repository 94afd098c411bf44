// The crypto seams over libsodium, for host builds (tests and the test node).
#pragma once

#include <array>

#include <sodium.h>

#include "seams.h"

namespace orvane::update {

// Initialises libsodium once; false if it cannot run here.
bool sodiumReady();

class SodiumSha256 final : public Sha256 {
 public:
  void start() override;
  void add(std::span<const uint8_t> bytes) override;
  ImageHash finish() override;

 private:
  crypto_hash_sha256_state state_{};
};

using PublicKey = std::array<uint8_t, crypto_sign_PUBLICKEYBYTES>;

class SodiumSignatureCheck final : public SignatureCheck {
 public:
  explicit SodiumSignatureCheck(const PublicKey& key) : key_(key) {}
  bool verify(const Signature& signature, std::span<const uint8_t> message) override;

 private:
  PublicKey key_;
};

}  // namespace orvane::update
