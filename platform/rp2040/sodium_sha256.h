// SHA-256 for the update code's hash seam, from libsodium's build for this chip: the boot stage
// checks a slot's image with it, and the update session what it received.
#pragma once

#include <sodium/crypto_hash_sha256.h>

#include <span>

#include "seams.h"

namespace platform::rp2040 {

class SodiumSha256 final : public orvane::update::Sha256 {
 public:
  void start() override { crypto_hash_sha256_init(&state_); }
  void add(std::span<const uint8_t> bytes) override {
    crypto_hash_sha256_update(&state_, bytes.data(), bytes.size());
  }
  orvane::update::ImageHash finish() override {
    orvane::update::ImageHash hash{};
    crypto_hash_sha256_final(&state_, hash.data());
    return hash;
  }

 private:
  crypto_hash_sha256_state state_{};
};

}  // namespace platform::rp2040
