#include "mqtt_settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace orvane::monitor {
namespace {

constexpr std::string_view kPlainScheme = "mqtt://";
constexpr std::string_view kTlsScheme = "mqtts://";
// MQTT allows 65535 bytes; nobody types a password that long, and a larger file is no
// password file.
constexpr size_t kMaxPasswordBytes = 1024;
// The system's whole bundle of CAs is about 200 KiB.
constexpr size_t kMaxCaFileBytes = 1024 * 1024;

// The value of one hex digit in either case, or -1, which percentDecoded takes as a broken escape.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%40" is '@': the only way to put '@', ':' or '/' into a user name or password in a URL.
std::optional<std::string> percentDecoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      decoded += text[i];
      continue;
    }
    // Both digits must lie inside the text. In "a%4" the '%' is at 1 and 1 + 2 reaches the size 3,
    // so it is refused; in "%40" 0 + 2 is below 3 and the digits can be read.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // "%40" gives 4 * 16 + 0 = 64, which is '@'.
    decoded += static_cast<char>(high * 16 + low);
    // Skips the two digits; the loop's own ++i steps over the '%'.
    i += 2;
  }
  return decoded;
}

// The authority of an mqtt(s) URL in `argument` from its scheme on: where the user
// information and its password sit.
struct UrlParts {
  size_t authorityStart;
  size_t authorityEnd;
};

std::optional<UrlParts> urlParts(std::string_view text) {
  size_t start;
  if (text.starts_with(kPlainScheme)) {
    start = kPlainScheme.size();
  } else if (text.starts_with(kTlsScheme)) {
    start = kTlsScheme.size();
  } else {
    return std::nullopt;
  }
  // The authority ends at the first '/', '?' or '#', or with the text. A '/' meant for the
  // password therefore has to be written as "%2F", or the authority would stop in the middle of
  // it.
  size_t end = text.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = text.size();
  return UrlParts{start, end};
}

// Up to `limit` bytes of PATH into `content`: only a regular file, opened without waiting (a
// FIFO given by mistake must not hold the start). An error text when it cannot be read.
std::optional<std::string> readRegularFile(const std::string& path, size_t limit,
                                           std::string& content) {
  // O_NOCTTY keeps a terminal given by mistake from becoming the controlling one, and O_CLOEXEC
  // keeps the descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::string(std::strerror(errno));
  struct stat info {};
  // The check is made on the open descriptor, not on the path, so it concerns the very file that
  // is read below even if the path is renamed meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::string("not a regular file");
  }
  // Sized to the limit first so that read can write straight into it, and cut to what arrived at
  // the end. After a read error it keeps the full size, so callers must not use the content when
  // an error is returned.
  content.resize(limit);
  size_t have = 0;
  // One read may deliver less than asked for, so this goes on until the end of the file or the
  // limit. Reaching the limit is no error here: callers ask for more than they accept and judge
  // the size themselves.
  while (have < limit) {
    const ssize_t got = ::read(fd, content.data() + have, limit - have);
    // A signal interrupted the read before any byte came; the same read is tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // The text is copied before close, which may change errno.
      const std::string error = std::strerror(errno);
      ::close(fd);
      return error;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
  }
  ::close(fd);
  content.resize(have);
  return std::nullopt;
}

}  // namespace

// The check stops at the first certificate marker and does not decode what follows, so a damaged
// certificate can still pass here.
std::optional<std::string> checkCaFile(const std::string& path) {
  const std::string where = "--mqtt-ca " + path + ": ";
  std::string content;
  // One byte above the limit is asked for, which tells a file of exactly 1 MiB (accepted) from a
  // longer one (1048577 bytes read, refused) without reading all of a huge file.
  if (auto error = readRegularFile(path, kMaxCaFileBytes + 1, content)) return where + *error;
  if (content.size() > kMaxCaFileBytes) {
    return where + "larger than " + std::to_string(kMaxCaFileBytes / 1024) + " KiB";
  }
  // libmosquitto finds out only when it connects, and then says no more than "A TLS error".
  if (content.find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    return where + "no PEM certificate in it";
  }
  return std::nullopt;
}

// Works from the outside in: scheme, end of the authority, user information, then host and port.
// Messages do not quote the URL, since it may hold a password.
std::variant<MqttBroker, std::string> parseMqttUrl(std::string_view text) {
  const std::string bad =
      "bad broker URL (expected mqtt://[USER[:PASSWORD]@]HOST[:PORT] or mqtts://...)";
  const std::optional<UrlParts> parts = urlParts(text);
  if (!parts) return bad;
  MqttBroker broker;
  broker.tls = text.starts_with(kTlsScheme);
  // The scheme picks the default, 8883 with TLS and 1883 without; a port in the URL replaces it
  // further down.
  broker.port = broker.tls ? kMqttTlsPort : kMqttPort;
  // Nothing may follow the authority but a lone '/'.
  const std::string_view rest = text.substr(parts->authorityEnd);
  if (!rest.empty() && rest != "/") return bad + ": nothing may follow HOST:PORT";

  std::string_view authority =
      text.substr(parts->authorityStart, parts->authorityEnd - parts->authorityStart);
  // The last '@' ends the user information, since a host holds none. Everything before it belongs
  // to the user name and password.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    // The first ':' separates the two, so a later one stays in the password: "bob:a:b" is user
    // "bob" with password "a:b". The split comes before decoding, which is why "%3A" can stand for
    // a ':' in the user name.
    const size_t colon = userInfo.find(':');
    const std::optional<std::string> user = percentDecoded(userInfo.substr(0, colon));
    // A NUL would end the name early wherever it is handled as a C string, so "%00" is refused
    // here and in the password.
    if (!user || user->empty() || user->find('\0') != std::string::npos) {
      return bad + ": the user name is empty or badly encoded";
    }
    broker.user = *user;
    // "bob@" leaves the password unset, while "bob:@" sets an empty one. The difference matters
    // later, because a password that is set, even empty, conflicts with the file and the
    // environment variable.
    if (colon != std::string_view::npos) {
      const std::optional<std::string> password = percentDecoded(userInfo.substr(colon + 1));
      if (!password || password->find('\0') != std::string::npos) {
        return bad + ": the password is badly encoded";
      }
      broker.password = *password;
    }
  }

  std::string_view host;
  std::string_view port;
  // Brackets keep the colons of an IPv6 address apart from the one before the port. In
  // "[::1]:1884" the ']' is at 4, so the host is "::1" and what follows is ":1884".
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return bad;
    host = authority.substr(1, close - 1);
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return bad;
      port = after.substr(1);
      if (port.empty()) return bad + ": the port is empty";
    }
  } else {
    // Without brackets the first ':' starts the port. A bare "fe80::1" becomes host "fe80" and
    // port ":1", which the number check below refuses.
    const size_t colon = authority.find(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return bad + ": the port is empty";
    }
  }
  if (host.empty()) return bad + ": no host";
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole text must be digits: from_chars stops at the 'x' of "1883x", and end then falls
    // short. The range is checked before the cast to uint16_t, which would otherwise turn 65537
    // into 1.
    if (ec != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) {
      return bad + ": the port is not 1 to 65535";
    }
    broker.port = static_cast<uint16_t>(value);
  }
  broker.host = std::string(host);
  return broker;
}

std::string shownMqttUrl(const MqttBroker& broker) {
  std::string url(broker.tls ? kTlsScheme : kPlainScheme);
  if (broker.user) url += *broker.user + "@";
  const bool ipv6 = broker.host.find(':') != std::string::npos;
  url += ipv6 ? "[" + broker.host + "]" : broker.host;
  return url + ":" + std::to_string(broker.port);
}

bool validUtf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte tells the length: 0xxxxxxx is 1, 110xxxxx 2, 1110xxxx 3 and 11110xxx 4.
    // Anything else, such as a continuation byte with no lead, gives 0.
    const size_t length = byte < 0x80           ? 1
                          : (byte >> 5) == 0x06 ? 2
                          : (byte >> 4) == 0x0e ? 3
                          : (byte >> 3) == 0x1e ? 4
                                                : 0;
    // A sequence cut off by the end of the text is refused here, so the inner loop stays within
    // bounds.
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the payload bits of the lead byte: 0x1f for length 2, 0x0f for 3, 0x07 for 4.
    // "é" is c3 a9: 0xc3 & 0x1f is 3, then 3 << 6 | 0x29 is 0xe9.
    uint32_t code = length == 1 ? byte : byte & (0x7f >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    // Overlong forms, surrogates and what lies beyond Unicode are no UTF-8.
    constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    // kSmallest is indexed by length, and its entry 0 is not reached. The bytes c0 80 decode to 0,
    // below the 0x80 that two bytes must at least stand for, so they are refused.
    if (code < kSmallest[length] || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff) {
      return false;
    }
    i += length;
  }
  return true;
}

bool validTopicPrefix(std::string_view prefix) {
  // The test for empty has to come first, since front and back need at least one character.
  if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/') return false;
  if (prefix.find("//") != std::string_view::npos) return false;
  // Topics from '$' on are the broker's own ($SYS/...): it drops what a client publishes there.
  if (prefix.front() == '$') return false;
  // unsigned char matters: where plain char is signed, the bytes of non-ASCII letters would be
  // negative, fall below 0x20 and be refused.
  for (unsigned char c : prefix) {
    if (c == '+' || c == '#' || c < 0x20 || c == 0x7f) return false;
  }
  // A broker refuses a topic that is not UTF-8.
  return validUtf8(prefix);
}

std::variant<std::optional<BrokerSettings>, std::string> brokerSettingsFrom(
    const BrokerArguments& arguments, const std::string& bridgeTopic) {
  if (!arguments.broker) return std::optional<BrokerSettings>{};
  BrokerSettings settings;
  settings.broker = *arguments.broker;
  if (arguments.caFile && !settings.broker.tls) {
    return std::string("--mqtt-ca needs an mqtts:// broker URL");
  }
  if (arguments.passwordFile && settings.broker.password) {
    return std::string("the MQTT password is given twice (in the URL and --mqtt-password-file)");
  }
  if (arguments.passwordFile && !settings.broker.user) {
    return std::string("--mqtt-password-file needs a user name in the URL (mqtt://USER@HOST)");
  }
  settings.passwordFile = arguments.passwordFile;
  settings.caFile = arguments.caFile;
  settings.haDiscovery = arguments.haDiscovery;
  settings.haPrefix = arguments.haPrefix.value_or(kDefaultDiscoveryPrefix);
  settings.restoreOutputs = arguments.restoreOutputs;
  settings.bridgeTopic = arguments.bridgeTopic.value_or(bridgeTopic);
  return std::optional<BrokerSettings>(std::move(settings));
}

std::optional<std::string> resolveMqttPassword(BrokerSettings& settings, const char* environment) {
  const std::string variable = kMqttPasswordVariable;
  if (environment && settings.broker.password) {
    return "the MQTT password is given twice (in the URL and " + variable + ")";
  }
  if (environment && settings.passwordFile) {
    return "the MQTT password is given twice (--mqtt-password-file and " + variable + ")";
  }
  if (environment) {
    if (!settings.broker.user) {
      return variable + " is set, but the --mqtt URL names no user (mqtt://USER@HOST)";
    }
    settings.broker.password = environment;
    return std::nullopt;
  }
  if (!settings.passwordFile) return std::nullopt;

  const std::string& path = *settings.passwordFile;
  const std::string where = "--mqtt-password-file " + path + ": ";
  std::string content;
  if (auto error = readRegularFile(path, kMaxPasswordBytes + 2, content)) return where + *error;
  std::string_view text(content);
  // The first line is the password; an editor's final line end is not part of it.
  if (const size_t end = text.find('\n'); end != std::string_view::npos) text = text.substr(0, end);
  if (text.ends_with('\r')) text.remove_suffix(1);
  if (text.size() > kMaxPasswordBytes) {
    return where + "longer than " + std::to_string(kMaxPasswordBytes) + " bytes";
  }
  if (text.empty()) return where + "the first line is empty";
  // It would be cut there on its way to the library, and the broker given another password.
  if (text.find('\0') != std::string_view::npos) return where + "the password holds a NUL byte";
  settings.broker.password = std::string(text);
  return std::nullopt;
}

// Writes into the argument itself, which must be writable and end with a NUL, as argv strings do.
// Views into the same memory show the asterisks afterwards, so the URL has to be parsed or copied
// first.
bool hideUrlPassword(char* argument) {
  std::string_view text(argument);
  size_t offset = 0;
  // In the joined form the URL starts 7 characters in; as a word of its own it starts at 0.
  if (text.starts_with("--mqtt=")) offset = std::strlen("--mqtt=");
  const std::optional<UrlParts> parts = urlParts(text.substr(offset));
  if (!parts) return false;
  const std::string_view authority =
      text.substr(offset + parts->authorityStart, parts->authorityEnd - parts->authorityStart);
  // Last '@', then first ':' before it, the same split as in parseMqttUrl. Another rule here could
  // leave part of the password showing.
  const size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return false;
  const size_t colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return false;
  char* password = argument + offset + parts->authorityStart + colon + 1;
  std::memset(password, '*', at - colon - 1);
  return true;
}

}  // namespace orvane::monitor
