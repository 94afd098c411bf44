#include "http_guard.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <vector>

namespace orvane::monitor {
namespace {

std::string lower(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return result;
}

std::string withPort(const std::string& host, unsigned port) {
  const bool v6 = host.find(':') != std::string::npos;
  return lower(v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool isWildcard(const std::string& host) {
  return host == "0.0.0.0" || host == "::";
}

std::vector<std::string> interfaceAddresses() {
  std::vector<std::string> addresses;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return addresses;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                  sizeof text);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      const auto* v6 = reinterpret_cast<sockaddr_in6*>(entry->ifa_addr);
      // A link-local address in a Host header carries a zone; browsers refuse those anyway.
      if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) continue;
      ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    addresses.emplace_back(text);
  }
  ::freeifaddrs(list);
  return addresses;
}

}  // namespace

std::set<std::string> answeredHosts(const WebSettings& settings) {
  std::set<std::string> hosts;
  const unsigned port = settings.port;
  for (const char* name : {"localhost", "127.0.0.1", "::1"}) hosts.insert(withPort(name, port));
  hosts.insert(withPort(settings.host, port));
  if (isWildcard(settings.host)) {
    for (const std::string& address : interfaceAddresses()) hosts.insert(withPort(address, port));
  }
  if (!isLoopbackAddress(settings.host)) {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) == 0 && name[0] != '\0') {
      hosts.insert(withPort(name, port));
      hosts.insert(withPort(std::string(name) + ".local", port));
    }
  }
  for (const std::string& name : settings.names) hosts.insert(withPort(name, port));
  return hosts;
}

bool hostAllowed(const std::set<std::string>& hosts, std::string_view host, unsigned port) {
  if (host.empty()) return false;
  std::string wanted = lower(host);
  // A name with a trailing dot is the same name to DNS.
  const size_t colon = wanted.rfind(':');
  const bool hasPort = colon != std::string::npos && wanted.find(']', colon) == std::string::npos;
  if (!hasPort) {
    if (port != 80) return false;
    wanted += ":80";
  }
  return hosts.contains(wanted);
}

bool originAllowed(const std::optional<std::string>& origin, std::string_view host) {
  if (!origin) return true;
  return lower(*origin) == "http://" + lower(host);
}

bool sameSecret(std::string_view a, std::string_view b) {
  if (a.size() != b.size() || a.empty()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool authorized(const std::optional<std::string>& header, const std::string& token) {
  if (token.empty()) return true;
  if (!header) return false;
  const std::string_view value = *header;
  constexpr std::string_view kBearer = "Bearer ";
  constexpr std::string_view kBasic = "Basic ";
  if (value.size() > kBearer.size() && lower(value.substr(0, kBearer.size())) == "bearer ") {
    return sameSecret(value.substr(kBearer.size()), token);
  }
  if (value.size() <= kBasic.size() || lower(value.substr(0, kBasic.size())) != "basic ") {
    return false;
  }
  const std::string_view encoded = value.substr(kBasic.size());
  if (encoded.size() % 4 != 0 || encoded.size() > 4096) return false;
  std::vector<unsigned char> decoded(encoded.size() / 4 * 3 + 1);
  const int length =
      EVP_DecodeBlock(decoded.data(), reinterpret_cast<const unsigned char*>(encoded.data()),
                      static_cast<int>(encoded.size()));
  if (length < 0) return false;
  // EVP_DecodeBlock counts the padding as zero bytes.
  size_t size = static_cast<size_t>(length);
  for (size_t i = encoded.size(); i > 0 && encoded[i - 1] == '=' && size > 0; --i) --size;
  const std::string_view credentials(reinterpret_cast<const char*>(decoded.data()), size);
  const size_t colon = credentials.find(':');
  if (colon == std::string_view::npos) return false;
  return sameSecret(credentials.substr(colon + 1), token);
}

std::string randomToken() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

}  // namespace orvane::monitor
