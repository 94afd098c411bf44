#include "web_settings.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace orvane::monitor {
namespace {

constexpr size_t kMaxTokenFileBytes = 1024;
// Short enough to type from a note, long enough not to be guessed over the network.
constexpr size_t kMinTokenLength = 16;

template <typename T>
std::optional<T> parseWhole(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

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

WebSettingsResult webSettingsFrom(const WebArguments& arguments) {
  WebSettingsResult result;
  if (!arguments.listen) {
    if (arguments.tokenFile || arguments.history || arguments.readOnly ||
        !arguments.names.empty()) {
      result.error = "the web page's settings need --http ADDRESS:PORT";
    }
    return result;
  }
  const std::string& listen = *arguments.listen;
  const std::string bad =
      "--http wants ADDRESS:PORT (e.g. 127.0.0.1:8080 or [::1]:8080), not '" + listen + "'";
  std::string host;
  std::string_view port;
  if (listen.starts_with('[')) {
    const size_t close = listen.find(']');
    if (close == std::string::npos || close + 1 >= listen.size() || listen[close + 1] != ':') {
      result.error = bad;
      return result;
    }
    host = listen.substr(1, close - 1);
    port = std::string_view(listen).substr(close + 2);
  } else {
    const size_t colon = listen.rfind(':');
    if (colon == std::string::npos || listen.find(':') != colon) {
      result.error = bad;
      return result;
    }
    host = listen.substr(0, colon);
    port = std::string_view(listen).substr(colon + 1);
  }
  const std::optional<unsigned> portNumber = parseWhole<unsigned>(port);
  // Port 0 takes any free port (the listening line names it).
  if (!portNumber || *portNumber > 65535 || !isAddress(host)) {
    result.error = bad + " (the address as numbers, the port 0 to 65535)";
    return result;
  }
  WebSettings settings;
  settings.host = host;
  settings.port = *portNumber;
  settings.tokenFile = arguments.tokenFile;
  settings.readOnly = arguments.readOnly;
  settings.names = arguments.names;
  for (const std::string& name : settings.names) {
    if (name.empty() || name.find_first_of(" /:@[]\t") != std::string::npos) {
      result.error = "a name the page answers to is a host name, not '" + name + "'";
      return result;
    }
  }
  if (arguments.history) {
    const std::optional<size_t> count = parseWhole<size_t>(*arguments.history);
    if (!count || *count < 1 || *count > kMaxHistory) {
      result.error = "the page's history wants 1 to " + std::to_string(kMaxHistory) +
                     " readings per node, not '" + *arguments.history + "'";
      return result;
    }
    settings.history = *count;
  }
  if (!isLoopbackAddress(host) && !settings.tokenFile) {
    result.error =
        "--http " + listen +
        " can be reached from other machines: give a token in a file (--http-token-file FILE, "
        "or token_file: in the config's http section), or listen on 127.0.0.1";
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
