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

// The one broker session of a process, shared by every node it polls: one connection, whose
// will is the process's availability.
struct BrokerSettings {
  MqttBroker broker;
  std::optional<std::string> passwordFile;
  std::optional<std::string> caFile;
  bool haDiscovery = false;
  // Where Home Assistant looks for discovery configs, and publishes its status under.
  std::string haPrefix = kDefaultDiscoveryPrefix;
  // After a reconnect, switch the outputs back to the levels last published, instead of
  // showing them as unknown.
  bool restoreOutputs = false;
  // "online" while the process is connected, "offline" when it stops and as its last will;
  // every node's entities list it beside the node's own availability.
  std::string bridgeTopic;
};

// What the options said about the broker, each checked on its own already.
struct BrokerArguments {
  std::optional<MqttBroker> broker;
  std::optional<std::string> passwordFile;
  std::optional<std::string> caFile;
  std::optional<std::string> haPrefix;
  std::optional<std::string> bridgeTopic;
  bool haDiscovery = false;
  bool restoreOutputs = false;

  // Whether any option but the broker's URL was given.
  bool anyButTheBroker() const {
    return passwordFile || caFile || haPrefix || bridgeTopic || haDiscovery || restoreOutputs;
  }
};

// Checks what goes together. Nothing when no broker was given; the process's availability is
// `bridgeTopic` unless the arguments name one.
std::variant<std::optional<BrokerSettings>, std::string> brokerSettingsFrom(
    const BrokerArguments& arguments, const std::string& bridgeTopic);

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
std::optional<std::string> resolveMqttPassword(BrokerSettings& settings, const char* environment);

// Overwrites the password of an mqtt:// or mqtts:// URL in a command-line argument (also in
// "--mqtt=URL"), so that ps no longer shows it. True when there was one.
bool hideUrlPassword(char* argument);

}  // namespace orvane::monitor
