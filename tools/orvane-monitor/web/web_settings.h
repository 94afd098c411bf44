// How the monitor's page and metrics are served: where it listens, who may read them, how much
// history it keeps and whether the page may switch outputs. Read from --http and its options or
// from the config's http: section; the same for every node of one process.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::monitor {

// Readings kept in memory per node: a day at the default interval of 2 s is 43200.
inline constexpr size_t kDefaultHistory = 2000;
inline constexpr size_t kMaxHistory = 100000;

struct WebSettings {
  std::string host = "127.0.0.1";  // as given, without brackets
  unsigned port = 0;
  // Required to listen on anything but a loopback address: the credential clients present.
  std::optional<std::string> tokenFile;
  std::string token;  // read from tokenFile when the server starts
  size_t history = kDefaultHistory;
  bool readOnly = false;
  // Host names the monitor also answers to (besides localhost and the addresses it listens
  // on): a DNS name that leads to it, for the DNS rebinding check.
  std::vector<std::string> names;
};

// The web settings as given, each value checked on its own (by the option table's rows).
struct WebArguments {
  std::optional<std::string> host;  // with the port: --http ADDRESS:PORT
  unsigned port = 0;
  std::optional<std::string> tokenFile;
  std::optional<size_t> history;
  bool readOnly = false;
  std::vector<std::string> names;
};

// Each value's own check: its fault, worded to follow the setting's name and ": ".
std::optional<std::string> takeListenAddress(std::string_view value, WebArguments& into);
std::optional<std::string> takeHistory(std::string_view value, WebArguments& into);
// One name, or several separated by spaces or commas.
std::optional<std::string> takeHostNames(std::string_view value, WebArguments& into);

// The settings once every value is known (none without an address to listen on), or one
// error line for what does not go together.
struct WebSettingsResult {
  std::optional<WebSettings> settings;
  std::string error;
};
WebSettingsResult webSettingsFrom(const WebArguments& arguments);

// Whether `host` (an address, not a name) is on the loopback: 127.0.0.0/8 or ::1.
bool isLoopbackAddress(std::string_view host);

// The first line of the token file: a regular file of at most 1 KiB, not readable by others
// and with a token of at least 16 characters. An error line otherwise.
std::optional<std::string> readWebToken(WebSettings& settings);

}  // namespace orvane::monitor
