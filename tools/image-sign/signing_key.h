// The image signing key: an Ed25519 seed kept as 64 hex digits on one line in a file only its
// owner may read. The build tree draws one; the public key derived from it is all an image
// carries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace image_sign {

inline constexpr size_t kSeedSize = 32;
inline constexpr size_t kPublicKeySize = 32;
inline constexpr size_t kSignatureSize = 64;

using PublicKey = std::array<uint8_t, kPublicKeySize>;
using Signature = std::array<uint8_t, kSignatureSize>;

class SigningKey {
 public:
  // A key from its seed.
  static SigningKey fromSeed(std::span<const uint8_t, kSeedSize> seed);
  // A fresh key from the system's random source.
  static SigningKey draw();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  SigningKey(SigningKey&& other) noexcept;
  SigningKey& operator=(SigningKey&& other) noexcept;

  const PublicKey& publicKey() const { return publicKey_; }
  Signature sign(std::span<const uint8_t> message) const;
  // The key file's text: the seed in hex and a newline.
  std::string fileText() const;

 private:
  SigningKey() = default;
  std::array<uint8_t, kSeedSize> seed_{};
  std::array<uint8_t, 64> secretKey_{};
  PublicKey publicKey_{};
};

// Reads a key file: nothing, and `error` set to a one-line reason, when it cannot be read, is
// readable by others than its owner, or does not hold a key.
std::optional<SigningKey> readKeyFile(const std::string& path, std::string& error);

// Writes a new key file readable and writable by its owner only; never replaces a file.
bool writeNewKeyFile(const std::string& path, const SigningKey& key, std::string& error);

// Parses the key file's text (64 hex digits, optionally followed by a newline).
std::optional<std::array<uint8_t, kSeedSize>> parseKeyText(std::string_view text);

bool verify(const PublicKey& key, std::span<const uint8_t> message, const Signature& signature);

// libsodium must be set up once before any of the above; false if it cannot be.
bool initCrypto();

}  // namespace image_sign
