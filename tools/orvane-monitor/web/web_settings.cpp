#include "web_settings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "shown_value.h"
#include "value_parts.h"

namespace orvane::monitor {
namespace {

constexpr size_t kMaxTokenFileBytes = 1024;
// Short enough to type from a note, long enough not to be guessed over the network.
constexpr size_t kMinTokenLength = 16;

bool isAddress(const std::string& host) {
  in6_addr v6{};
  in_addr v4{};
  return ::inet_pton(AF_INET, host.c_str(), &v4) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

}  // namespace

bool isLoopbackAddress(std::string_view host) {
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return ::inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::optional<std::string> takeListenAddress(std::string_view value, WebArguments& into) {
  const std::string fault =
      "ADDRESS:PORT with the address as numbers (127.0.0.1:8080, "
      "[::1]:8080) and the port 0 to 65535 (0: any free one), not '" +
      shownValue(value) + "'";
  const std::optional<HostAndPort> parts = splitHostAndPort(value);
  if (!parts) return fault;
  const std::string host(parts->host);
  const std::string_view port = parts->port;
  const std::optional<unsigned> number = wholeNumber<unsigned>(port);
  if (!number || *number > 65535 || !isAddress(host)) return fault;
  into.host = host;
  into.port = *number;
  return std::nullopt;
}

std::optional<std::string> takeHistory(std::string_view value, WebArguments& into) {
  const std::optional<size_t> count = wholeNumber<size_t>(value);
  if (!count || *count < 1 || *count > kMaxHistory) {
    return "1 to " + std::to_string(kMaxHistory) + " readings per node, not '" + shownValue(value) +
           "'";
  }
  into.history = *count;
  return std::nullopt;
}

std::optional<std::string> takeHostNames(std::string_view value, WebArguments& into) {
  std::vector<std::string> names;
  size_t from = 0;
  while (from <= value.size()) {
    const size_t end = std::min(value.find_first_of(", ", from), value.size());
    const std::string_view name = value.substr(from, end - from);
    if (!name.empty()) {
      // Whatever a Host header can carry besides a port: no port, user or path.
      if (name.find_first_of(":/@[]\t") != std::string_view::npos) {
        return "host names without a port, not '" + shownValue(value) + "'";
      }
      names.emplace_back(name);
    }
    from = end + 1;
  }
  if (names.empty()) return "host names, not '" + shownValue(value) + "'";
  into.names.insert(into.names.end(), names.begin(), names.end());
  return std::nullopt;
}

WebSettingsResult webSettingsFrom(const WebArguments& arguments) {
  WebSettingsResult result;
  if (!arguments.host) {
    if (arguments.tokenFile || arguments.history || arguments.readOnly ||
        !arguments.names.empty()) {
      result.error = "the page's settings need an address to listen on (--http ADDRESS:PORT)";
    }
    return result;
  }
  WebSettings settings;
  settings.host = *arguments.host;
  settings.port = arguments.port;
  settings.tokenFile = arguments.tokenFile;
  settings.history = arguments.history.value_or(kDefaultHistory);
  settings.readOnly = arguments.readOnly;
  settings.names = arguments.names;
  if (!isLoopbackAddress(settings.host) && !settings.tokenFile) {
    result.error = "the page on " + settings.host +
                   " can be reached from other machines: give a token in a file "
                   "(--http-token-file FILE, or token_file: in the http section), or listen on "
                   "127.0.0.1";
    return result;
  }
  result.settings = std::move(settings);
  return result;
}

std::optional<std::string> readWebToken(WebSettings& settings) {
  if (!settings.tokenFile) return std::nullopt;
  const std::string& path = *settings.tokenFile;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return "cannot read the token file " + path + ": " + std::strerror(errno);
  struct stat status {};
  std::string text;
  std::optional<std::string> error;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "the token file " + path + " is no regular file";
  } else if (status.st_mode & S_IROTH) {
    error = "the token file " + path + " can be read by every user: chmod o-r it";
  } else if (static_cast<size_t>(status.st_size) > kMaxTokenFileBytes) {
    error = "the token file " + path + " is larger than 1 KiB";
  } else {
    char buffer[kMaxTokenFileBytes + 1];
    ssize_t got;
    do {
      got = ::read(fd, buffer, sizeof buffer);
    } while (got < 0 && errno == EINTR);
    if (got < 0) error = "cannot read the token file " + path + ": " + std::strerror(errno);
    if (got > 0) text.assign(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  if (error) return error;
  text = text.substr(0, text.find_first_of("\r\n"));
  if (text.size() < kMinTokenLength) {
    return "the token in " + path + " is shorter than " + std::to_string(kMinTokenLength) +
           " characters";
  }
  for (unsigned char c : text) {
    if (c <= ' ' || c >= 0x7f)
      return "the token in " + path + " has a character that is no printable ASCII";
  }
  settings.token = text;
  return std::nullopt;
}

}  // namespace orvane::monitor
