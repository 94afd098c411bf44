#include "signing_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace image_sign {

namespace {

// A key file is one line; anything longer is not one.
constexpr size_t kLongestKeyFile = 256;

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool initCrypto() { return sodium_init() >= 0; }

SigningKey SigningKey::fromSeed(std::span<const uint8_t, kSeedSize> seed) {
  SigningKey key;
  std::copy(seed.begin(), seed.end(), key.seed_.begin());
  crypto_sign_ed25519_seed_keypair(key.publicKey_.data(), key.secretKey_.data(), key.seed_.data());
  return key;
}

SigningKey SigningKey::draw() {
  std::array<uint8_t, kSeedSize> seed{};
  randombytes_buf(seed.data(), seed.size());
  SigningKey key = fromSeed(seed);
  sodium_memzero(seed.data(), seed.size());
  return key;
}

SigningKey::~SigningKey() {
  sodium_memzero(seed_.data(), seed_.size());
  sodium_memzero(secretKey_.data(), secretKey_.size());
}

SigningKey::SigningKey(SigningKey&& other) noexcept
    : seed_(other.seed_), secretKey_(other.secretKey_), publicKey_(other.publicKey_) {
  sodium_memzero(other.seed_.data(), other.seed_.size());
  sodium_memzero(other.secretKey_.data(), other.secretKey_.size());
}

SigningKey& SigningKey::operator=(SigningKey&& other) noexcept {
  if (this != &other) {
    seed_ = other.seed_;
    secretKey_ = other.secretKey_;
    publicKey_ = other.publicKey_;
    sodium_memzero(other.seed_.data(), other.seed_.size());
    sodium_memzero(other.secretKey_.data(), other.secretKey_.size());
  }
  return *this;
}

Signature SigningKey::sign(std::span<const uint8_t> message) const {
  Signature signature{};
  crypto_sign_ed25519_detached(signature.data(), nullptr, message.data(), message.size(),
                               secretKey_.data());
  return signature;
}

std::string SigningKey::fileText() const {
  std::string text(2 * kSeedSize + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), seed_.data(), seed_.size());
  text.back() = '\n';
  return text;
}

std::optional<std::array<uint8_t, kSeedSize>> parseKeyText(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  if (text.size() != 2 * kSeedSize) return std::nullopt;
  std::array<uint8_t, kSeedSize> seed{};
  for (size_t i = 0; i < kSeedSize; ++i) {
    const int high = hexValue(text[2 * i]);
    const int low = hexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    seed[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return seed;
}

std::optional<SigningKey> readKeyFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    error = "cannot open the signing key " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = "the signing key " + path + " is not a regular file";
    return std::nullopt;
  }
  if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
    ::close(fd);
    error = "the signing key " + path + " is readable by others than its owner; chmod 600 it";
    return std::nullopt;
  }
  std::array<char, kLongestKeyFile + 1> buffer{};
  size_t length = 0;
  while (length < buffer.size()) {
    const ssize_t got = ::read(fd, buffer.data() + length, buffer.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      error = "cannot read the signing key " + path + ": " + std::strerror(errno);
      return std::nullopt;
    }
    if (got == 0) break;
    length += static_cast<size_t>(got);
  }
  ::close(fd);
  auto seed = parseKeyText(std::string_view(buffer.data(), length));
  sodium_memzero(buffer.data(), buffer.size());
  if (!seed) {
    error = path + " is not an image signing key (64 hex digits on one line)";
    return std::nullopt;
  }
  SigningKey key = SigningKey::fromSeed(*seed);
  sodium_memzero(seed->data(), seed->size());
  return key;
}

bool writeNewKeyFile(const std::string& path, const SigningKey& key, std::string& error) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = "cannot create " + path + ": " + std::strerror(errno) +
            (errno == EEXIST ? " (a key is never overwritten)" : "");
    return false;
  }
  std::string text = key.fileText();
  size_t written = 0;
  bool ok = true;
  while (written < text.size()) {
    const ssize_t put = ::write(fd, text.data() + written, text.size() - written);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      ok = false;
      break;
    }
    written += static_cast<size_t>(put);
  }
  sodium_memzero(text.data(), text.size());
  if (::close(fd) != 0) ok = false;
  if (!ok) {
    error = "cannot write " + path;
    ::unlink(path.c_str());
  }
  return ok;
}

bool verify(const PublicKey& key, std::span<const uint8_t> message, const Signature& signature) {
  return crypto_sign_ed25519_verify_detached(signature.data(), message.data(), message.size(),
                                             key.data()) == 0;
}

}  // namespace image_sign
