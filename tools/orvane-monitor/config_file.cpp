#include "config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "node_identity.h"

namespace orvane::monitor {
namespace {

// A mistake at a place in the file.
struct ConfigError {
  YAML::Mark mark;
  std::string what;
};

std::string located(const std::string& name, const YAML::Mark& mark, const std::string& what) {
  // yaml-cpp counts lines from 0; a mark of -1 is the end of the file.
  const std::string line = mark.line >= 0 ? std::to_string(mark.line + 1) : "end";
  return name + ":" + line + ": " + what;
}

class Reader {
 public:
  explicit Reader(const std::string& name) : name_(name) {}

  std::variant<std::vector<Options>, std::string> read(const YAML::Node& root);

 private:
  // The map at NODE, after checking that it has no key outside `known`.
  void requireMap(const YAML::Node& node, const std::string& what,
                  std::initializer_list<std::string_view> known);
  std::string text(const YAML::Node& node, const std::string& what);
  bool flag(const YAML::Node& node, const std::string& what);
  double seconds(const YAML::Node& node, const std::string& what);
  void fail(const YAML::Node& node, const std::string& what) {
    if (!error_) error_ = ConfigError{node.Mark(), what};
  }
  std::optional<Options> node(const YAML::Node& entry, const std::string& what,
                              const MqttArguments& mqtt);
  std::optional<WebSettings> web(const YAML::Node& section);

  const std::string& name_;
  std::optional<ConfigError> error_;
};

void Reader::requireMap(const YAML::Node& node, const std::string& what,
                        std::initializer_list<std::string_view> known) {
  if (!node.IsMap()) {
    fail(node, what + " must be a mapping of keys to values");
    return;
  }
  for (const auto& pair : node) {
    const std::string key = pair.first.Scalar();
    bool isKnown = false;
    for (std::string_view k : known) isKnown = isKnown || k == key;
    if (!isKnown) {
      std::string keys;
      for (std::string_view k : known) keys += (keys.empty() ? "" : ", ") + std::string(k);
      fail(pair.first, "unknown key '" + key + "' in " + what + " (known: " + keys + ")");
    }
  }
}

std::string Reader::text(const YAML::Node& node, const std::string& what) {
  if (!node.IsScalar()) {
    fail(node, what + " must be a single value");
    return {};
  }
  if (node.Scalar().empty()) fail(node, what + " is empty");
  return node.Scalar();
}

bool Reader::flag(const YAML::Node& node, const std::string& what) {
  const std::string value = node.IsScalar() ? node.Scalar() : "";
  if (value == "true") return true;
  if (value != "false") fail(node, what + " is true or false, not '" + value + "'");
  return false;
}

double Reader::seconds(const YAML::Node& node, const std::string& what) {
  const std::string value = text(node, what);
  char* end = nullptr;
  errno = 0;
  const double s = std::strtod(value.c_str(), &end);
  constexpr double kMaxSeconds = 24.0 * 60 * 60;
  if (value.empty() || *end != '\0' || errno != 0 || !(s > 0) || s > kMaxSeconds) {
    fail(node, what + " wants seconds above 0 and at most 86400, not '" + value + "'");
    return kDefaultIntervalSeconds;
  }
  return s;
}

std::optional<Options> Reader::node(const YAML::Node& entry, const std::string& what,
                                    const MqttArguments& mqtt) {
  requireMap(entry, what, {"id", "address", "link", "interval", "csv", "name", "layout", "baud"});
  if (error_) return std::nullopt;
  Options options;
  options.quiet = true;
  options.waitForNode = true;
  if (!entry["id"]) fail(entry, what + " has no id");
  if (!entry["link"]) fail(entry, what + " has no link (tcp://HOST:PORT or a serial device)");
  if (error_) return std::nullopt;

  const std::string id = text(entry["id"], what + ".id");
  if (!error_ && !validNodeId(id)) {
    fail(entry["id"], what + ".id wants letters, digits, '_' and '-', not '" + id + "'");
  }
  options.nodeId = id;
  options.node = text(entry["link"], what + ".link");
  if (error_) return std::nullopt;
  auto address = parseNodeAddress(options.node);
  if (const std::string* problem = std::get_if<std::string>(&address)) {
    fail(entry["link"], what + ".link: " + *problem);
    return std::nullopt;
  }
  options.address = std::get<NodeAddress>(address);
  if (const YAML::Node value = entry["address"]) {
    options.bluetoothAddress = parseBluetoothAddress(text(value, what + ".address"));
    if (!options.bluetoothAddress) {
      fail(value, what + ".address wants the node's Bluetooth address as XX:XX:XX:XX:XX:XX, not '" +
                      value.Scalar() + "'");
    }
  }
  if (const YAML::Node value = entry["interval"]) {
    options.intervalSeconds = seconds(value, what + ".interval");
  }
  if (const YAML::Node value = entry["csv"]) options.csvPath = text(value, what + ".csv");
  if (options.csvPath == kStandardOutput) fail(entry["csv"], what + ".csv must name a file");
  if (const YAML::Node value = entry["name"]) options.deviceName = text(value, what + ".name");
  if (const YAML::Node value = entry["layout"]) {
    options.layout = layoutFromName(text(value, what + ".layout"));
    if (!options.layout) {
      fail(value, what + ".layout is Orvane or Orvane_I2C1, not '" + value.Scalar() + "'");
    }
  }
  if (const YAML::Node value = entry["baud"]) {
    const std::string rate = text(value, what + ".baud");
    const ParsedCommandLine parsed = parseCommandLine({options.node, "--baud", rate});
    if (!parsed.options) {
      fail(value, what + ".baud: " + parsed.error);
    } else {
      options.baud = parsed.options->baud;
      options.baudGiven = true;
    }
  }
  if (error_) return std::nullopt;
  if (auto problem = completeOptions(options, mqtt, false)) {
    fail(entry, what + ": " + *problem);
    return std::nullopt;
  }
  return options;
}

std::optional<WebSettings> Reader::web(const YAML::Node& section) {
  requireMap(section, "http", {"listen", "token_file", "history", "read_only", "names"});
  if (error_) return std::nullopt;
  WebArguments arguments;
  if (!section["listen"]) fail(section, "http has no listen (ADDRESS:PORT)");
  if (section["listen"]) arguments.listen = text(section["listen"], "http.listen");
  if (section["token_file"]) arguments.tokenFile = text(section["token_file"], "http.token_file");
  if (section["history"]) arguments.history = text(section["history"], "http.history");
  if (section["read_only"]) arguments.readOnly = flag(section["read_only"], "http.read_only");
  if (const YAML::Node names = section["names"]) {
    if (!names.IsSequence()) fail(names, "http.names must be a list of host names");
    for (size_t i = 0; !error_ && names.IsSequence() && i < names.size(); ++i) {
      arguments.names.push_back(text(names[i], "http.names[" + std::to_string(i) + "]"));
    }
  }
  if (error_) return std::nullopt;
  WebSettingsResult result = webSettingsFrom(arguments);
  if (!result.error.empty()) {
    fail(section, "http: " + result.error);
    return std::nullopt;
  }
  return result.settings;
}

std::variant<std::vector<Options>, std::string> Reader::read(const YAML::Node& root) {
  if (root.IsNull()) {
    fail(root, "no nodes: list them under 'nodes:'");
  } else {
    requireMap(root, "the file", {"mqtt", "home_assistant", "http", "nodes"});
  }
  MqttArguments mqtt;
  if (!error_ && root["mqtt"]) {
    const YAML::Node section = root["mqtt"];
    requireMap(section, "mqtt", {"url", "password_file", "ca"});
    if (!error_) {
      if (!section["url"]) fail(section, "mqtt has no url (mqtt://[USER@]HOST[:PORT])");
      if (section["url"]) mqtt.url = text(section["url"], "mqtt.url");
      if (section["password_file"]) {
        mqtt.passwordFile = text(section["password_file"], "mqtt.password_file");
      }
      if (section["ca"]) mqtt.caFile = text(section["ca"], "mqtt.ca");
    }
  }
  if (!error_ && root["home_assistant"]) {
    const YAML::Node section = root["home_assistant"];
    requireMap(section, "home_assistant", {"discovery", "prefix", "restore_outputs"});
    if (!error_ && !root["mqtt"]) fail(section, "home_assistant needs an mqtt section");
    if (!error_) {
      if (section["discovery"])
        mqtt.haDiscovery = flag(section["discovery"], "home_assistant.discovery");
      if (section["prefix"]) mqtt.haPrefix = text(section["prefix"], "home_assistant.prefix");
      if (section["restore_outputs"]) {
        mqtt.restoreOutputs = flag(section["restore_outputs"], "home_assistant.restore_outputs");
      }
    }
  }
  if (!error_ && mqtt.url) {
    auto settings = mqttSettingsFrom(mqtt, "node");
    if (const std::string* problem = std::get_if<std::string>(&settings)) {
      fail(root["mqtt"], "mqtt: " + *problem);
    }
  }
  std::optional<WebSettings> webSettings;
  if (!error_ && root["http"]) webSettings = web(root["http"]);
  if (!error_ && !root["nodes"]) fail(root, "no nodes: list them under 'nodes:'");
  std::vector<Options> nodes;
  if (!error_) {
    const YAML::Node list = root["nodes"];
    if (!list.IsSequence() || list.size() == 0)
      fail(list, "nodes must be a list of one node or more");
    std::set<std::string> ids;
    std::set<std::string> links;
    for (size_t i = 0; !error_ && list.IsSequence() && i < list.size(); ++i) {
      const std::string what = "nodes[" + std::to_string(i) + "]";
      std::optional<Options> options = node(list[i], what, mqtt);
      if (!options) break;
      if (!ids.insert(*options->nodeId).second) {
        fail(list[i]["id"], what + ".id '" + *options->nodeId + "' is given to another node too");
      } else if (!links.insert(options->node).second) {
        fail(list[i]["link"], what + ".link " + options->node + " is another node's link too");
      }
      options->web = webSettings;
      nodes.push_back(std::move(*options));
    }
  }
  if (error_) {
    return located(name_, error_->mark, error_->what);
  }
  return nodes;
}

}  // namespace

std::variant<std::vector<Options>, std::string> parseConfig(const std::string& text,
                                                            const std::string& name) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& error) {
    return located(name, error.mark, error.msg);
  }
  try {
    return Reader(name).read(root);
  } catch (const YAML::Exception& error) {
    return located(name, error.mark, error.msg);
  }
}

std::variant<std::vector<Options>, std::string> loadConfigFile(const std::string& path) {
  // Not blocking: a FIFO or a device in its place must not hold the start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return "cannot read the config " + path + ": " + std::strerror(errno);
  struct stat status {};
  std::string text;
  std::string error;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "the config " + path + " is no regular file";
  } else if (static_cast<size_t>(status.st_size) > kMaxConfigBytes) {
    error = "the config " + path + " is larger than " + std::to_string(kMaxConfigBytes / 1024) +
            " KiB: no config of this program";
  } else {
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = "cannot read the config " + path + ": " + std::strerror(errno);
        break;
      }
      if (got == 0) break;
      text.append(buffer, static_cast<size_t>(got));
      if (text.size() > kMaxConfigBytes) {
        error = "the config " + path + " grew past " + std::to_string(kMaxConfigBytes / 1024) +
                " KiB while it was read";
        break;
      }
    }
  }
  ::close(fd);
  if (!error.empty()) return error;
  return parseConfig(text, path);
}

}  // namespace orvane::monitor
