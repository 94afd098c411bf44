// The --mqtt options: which broker the bridge publishes to, how it logs in, and under which
// topics.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::monitor {

inline constexpr uint16_t kMqttPort = 1883;
inline constexpr uint16_t kMqttTlsPort = 8883;
// Where the password comes from when it is not in the URL (which every user can read in ps).
inline constexpr const char* kMqttPasswordVariable = "ORVANE_MQTT_PASSWORD";
inline constexpr const char* kDefaultDiscoveryPrefix = "homeassistant";

// mqtt://[user[:password]@]HOST[:PORT] or mqtts://..., user and password percent-decoded.
struct MqttBroker {
  bool tls = false;
  std::string host;
  uint16_t port = kMqttPort;
  std::optional<std::string> user;
  std::optional<std::string> password;
};

std::variant<MqttBroker, std::string> parseMqttUrl(std::string_view text);

// The URL as it may be shown: without its password.
std::string shownMqttUrl(const MqttBroker& broker);

// What the command line said about MQTT, before it is checked as a whole.
struct MqttArguments {
  std::optional<std::string> url;
  std::optional<std::string> prefix;
  std::optional<std::string> passwordFile;
  std::optional<std::string> caFile;
  std::optional<std::string> haPrefix;
  bool haDiscovery = false;
  bool haRemove = false;
  bool restoreOutputs = false;
};

// Whether NAME is one of the MQTT options that take a value (--mqtt, --mqtt-prefix, ...).
bool isMqttValueOption(std::string_view name);
inline constexpr std::string_view kHaDiscoveryOption = "--ha-discovery";
inline constexpr std::string_view kHaRemoveOption = "--ha-remove";
inline constexpr std::string_view kRestoreOutputsOption = "--restore-outputs";
// Records one such option; an error line when it was given twice.
std::optional<std::string> takeMqttOption(MqttArguments& arguments, std::string_view name,
                                          std::string_view value);

struct MqttSettings {
  MqttBroker broker;
  std::string prefix;  // topics live under it, without a trailing '/'
  std::string nodeId;  // the node's name in topics and in Home Assistant's ids
  std::optional<std::string> passwordFile;
  std::optional<std::string> caFile;
  bool haDiscovery = false;
  // Where Home Assistant looks for discovery configs, and publishes its status under.
  std::string haPrefix = kDefaultDiscoveryPrefix;
  // Only take the node's configs and states off the broker, then end.
  bool haRemove = false;
  // After a reconnect, switch the outputs back to the levels last published, instead of
  // showing them as unknown.
  bool restoreOutputs = false;
};

// Checks the MQTT options together. `nodeId` gives the default prefix "orvane/<node id>".
// Nothing when --mqtt was not given (and no other MQTT option either).
std::variant<std::optional<MqttSettings>, std::string> mqttSettingsFrom(
    const MqttArguments& arguments, const std::string& nodeId);

// A topic prefix a user may give: UTF-8 levels without MQTT's wildcards, none empty, not the
// broker's own ('$SYS').
bool validTopicPrefix(std::string_view prefix);
inline constexpr std::string_view kTopicPrefixRule =
    "UTF-8 levels split by '/', none empty, no '+' or '#', not starting with '$'";
bool validUtf8(std::string_view text);

// Whether FILE can be the CA certificates of --mqtt-ca: a regular file, readable, of bounded
// size, with a PEM certificate in it. An error line when not.
std::optional<std::string> checkCaFile(const std::string& path);

// Settles the password from its one source: the URL, the --mqtt-password-file, or the
// environment variable's value (`environment`, null when unset). Reading the file is bounded;
// only a regular file is taken. An error line when it cannot be settled.
std::optional<std::string> resolveMqttPassword(MqttSettings& settings, const char* environment);

// Overwrites the password of an mqtt:// or mqtts:// URL in a command-line argument (also in
// "--mqtt=URL"), so that ps no longer shows it. True when there was one.
bool hideUrlPassword(char* argument);

}  // namespace orvane::monitor
