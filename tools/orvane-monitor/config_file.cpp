#include "config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>

#include "node_reach.h"
#include "option_table.h"
#include "shown_value.h"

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

// The settings of one section, from the option table.
std::vector<const OptionRow*> rowsOf(Section section) {
  std::vector<const OptionRow*> rows;
  for (const OptionRow& row : optionTable()) {
    if (row.section == section && !row.key.empty()) rows.push_back(&row);
  }
  return rows;
}

class Reader {
 public:
  explicit Reader(const std::string& name) : name_(name) {}

  std::variant<Configuration, std::string> read(const YAML::Node& root);

 private:
  // The map at NODE, after checking that it has no key outside `known`.
  void requireMap(const YAML::Node& node, const std::string& what,
                  const std::vector<std::string_view>& known);
  // Every key of a section through its row; `what` names the section in messages.
  void readSection(const YAML::Node& node, const std::string& what, Section section, Given& given);
  void fail(const YAML::Node& node, const std::string& what) {
    if (!error_) error_ = ConfigError{node.Mark(), what};
  }
  std::optional<BrokerSettings> broker(const YAML::Node& root);
  std::optional<NodeSetup> node(const YAML::Node& entry, const std::string& what);
  void nodes(const YAML::Node& list, Configuration& configuration);
  std::optional<WebSettings> web(const YAML::Node& section);

  // A reference: the name must outlive the Reader, which parseConfig uses as a temporary within
  // one statement.
  const std::string& name_;
  std::optional<ConfigError> error_;
};

void Reader::requireMap(const YAML::Node& node, const std::string& what,
                        const std::vector<std::string_view>& known) {
  if (!node.IsMap()) {
    fail(node, what + " must be a mapping of keys to values");
    return;
  }
  std::set<std::string> seen;
  for (const auto& pair : node) {
    const std::string key = pair.first.Scalar();
    // yaml-cpp keeps both and finds the first: a second value would be dropped unseen.
    if (!seen.insert(key).second) {
      fail(pair.first, "key '" + shownValue(key) + "' given twice in " + what);
      continue;
    }
    bool isKnown = false;
    for (std::string_view k : known) isKnown = isKnown || k == key;
    if (!isKnown) {
      std::string keys;
      for (std::string_view k : known) keys += (keys.empty() ? "" : ", ") + std::string(k);
      fail(pair.first,
           "unknown key '" + shownValue(key) + "' in " + what + " (known: " + keys + ")");
    }
  }
}

void Reader::readSection(const YAML::Node& node, const std::string& what, Section section,
                         Given& given) {
  const std::vector<const OptionRow*> rows = rowsOf(section);
  std::vector<std::string_view> keys;
  for (const OptionRow* row : rows) keys.push_back(row->key);
  requireMap(node, what, keys);
  for (const OptionRow* row : rows) {
    if (error_) return;
    const YAML::Node value = node[std::string(row->key)];
    if (!value) continue;
    const std::string name = what + "." + std::string(row->key);
    if (!value.IsScalar()) {
      fail(value, name + " must be a single value");
    } else if (auto fault = row->take(value.Scalar(), given)) {
      fail(value, refused(name, *fault));
    }
  }
}

// Where a process says it is there, when the file names no topic: one of its own on every
// machine, so that two monitors on one broker do not speak for each other.
std::string defaultBridgeTopic() {
  char host[256] = {};
  const std::string root = "orvane/bridge";
  if (::gethostname(host, sizeof host - 1) != 0) return root;
  const std::string topic = root + "/" + host;
  return validTopicPrefix(topic) ? topic : root;
}

std::optional<BrokerSettings> Reader::broker(const YAML::Node& root) {
  Given given;
  if (const YAML::Node section = root["mqtt"]) {
    readSection(section, "mqtt", Section::Mqtt, given);
    if (!error_ && !given.broker.broker) {
      fail(section, "mqtt has no url (mqtt://[USER@]HOST[:PORT])");
    }
  }
  if (const YAML::Node section = root["home_assistant"]; section && !error_) {
    if (!root["mqtt"]) fail(section, "home_assistant needs an mqtt section");
    readSection(section, "home_assistant", Section::HomeAssistant, given);
  }
  if (error_ || !given.broker.broker) return std::nullopt;
  auto settings = brokerSettingsFrom(given.broker, defaultBridgeTopic());
  if (const std::string* problem = std::get_if<std::string>(&settings)) {
    fail(root["mqtt"], "mqtt: " + *problem);
    return std::nullopt;
  }
  return std::get<std::optional<BrokerSettings>>(std::move(settings));
}

std::optional<NodeSetup> Reader::node(const YAML::Node& entry, const std::string& what) {
  Given given;
  readSection(entry, what, Section::Node, given);
  if (error_) return std::nullopt;
  if (!entry["id"]) fail(entry, what + " has no id");
  if (!entry["link"]) {
    fail(entry, what + " has no link (bt://ADDRESS, tcp://HOST:PORT or a serial device)");
  }
  if (given.run.csvPath == kStandardOutput) fail(entry["csv"], what + ".csv must name a file");
  if (error_) return std::nullopt;
  given.run.quiet = true;
  given.run.waitForNode = true;
  auto setup = nodeSetupFrom(given);
  if (const std::string* problem = std::get_if<std::string>(&setup)) {
    fail(entry, what + ": " + *problem);
    return std::nullopt;
  }
  return std::get<NodeSetup>(std::move(setup));
}

void Reader::nodes(const YAML::Node& list, Configuration& configuration) {
  if (!list.IsSequence() || list.size() == 0) {
    fail(list, "nodes must be a list of one node or more");
    return;
  }
  // Who has taken each id and each thing reached, by the entry's index.
  std::map<std::string, size_t> ids;
  std::map<std::string, std::pair<size_t, Reached>> reached;
  const auto lineOf = [&](size_t index, const char* key) {
    return std::to_string(list[index][key].Mark().line + 1);
  };
  for (size_t i = 0; !error_ && i < list.size(); ++i) {
    const std::string what = "nodes[" + std::to_string(i) + "]";
    std::optional<NodeSetup> setup = node(list[i], what);
    if (!setup) return;
    const NodeDescription& node = setup->node;
    const auto [taken, idFree] = ids.emplace(comparedId(node), i);
    if (!idFree) {
      const size_t other = taken->second;
      const std::string otherId = *configuration.nodes[other].node.nodeId;
      fail(list[i]["id"], what + ".id '" + *node.nodeId + "' is given to another node too: nodes[" +
                              std::to_string(other) + "].id '" + otherId + "' (line " +
                              lineOf(other, "id") +
                              "), as Home Assistant compares ids (case, and '-' against '_', "
                              "ignored)");
      return;
    }
    for (const Reached& place : reachedBy(node)) {
      const auto [holder, free] = reached.emplace(place.key, std::pair(i, place));
      const auto& [other, first] = holder->second;
      if (free || other == i) continue;
      fail(list[i][place.field], what + "." + place.field + " " + place.shown +
                                     " reaches the node of nodes[" + std::to_string(other) + "]." +
                                     first.field + " " + first.shown + " (line " +
                                     lineOf(other, first.field.c_str()) + "): list each node once");
      return;
    }
    configuration.nodes.push_back(std::move(*setup));
  }
}

std::optional<WebSettings> Reader::web(const YAML::Node& section) {
  Given given;
  readSection(section, "http", Section::Http, given);
  if (error_) return std::nullopt;
  if (!given.web.host) {
    fail(section, "http has no listen (ADDRESS:PORT)");
    return std::nullopt;
  }
  WebSettingsResult result = webSettingsFrom(given.web);
  if (!result.error.empty()) fail(section, "http: " + result.error);
  return result.settings;
}

std::variant<Configuration, std::string> Reader::read(const YAML::Node& root) {
  Configuration configuration;
  configuration.nameEachNode = true;
  if (root.IsNull()) {
    fail(root, "no nodes: list them under 'nodes:'");
  } else {
    requireMap(root, "the file", {"mqtt", "home_assistant", "bluetooth", "http", "nodes"});
  }
  if (!error_) configuration.broker = broker(root);
  if (const YAML::Node section = root["bluetooth"]; section && !error_) {
    Given given;
    readSection(section, "bluetooth", Section::Bluetooth, given);
    configuration.bluetoothLinks = given.bluetoothLinks;
  }
  if (!error_ && root["http"]) configuration.web = web(root["http"]);
  if (!error_ && !root["nodes"]) fail(root, "no nodes: list them under 'nodes:'");
  if (!error_) nodes(root["nodes"], configuration);
  if (error_) return located(name_, error_->mark, error_->what);
  return configuration;
}

}  // namespace

std::variant<Configuration, std::string> parseConfig(const std::string& text,
                                                     const std::string& name) {
  // yaml-cpp puts U+FFFD for what is no UTF-8 and says nothing: a name would change unseen.
  size_t lineStart = 0;
  for (size_t line = 1; lineStart <= text.size(); ++line) {
    const size_t end = std::min(text.find('\n', lineStart), text.size());
    if (!validUtf8(std::string_view(text).substr(lineStart, end - lineStart))) {
      return name + ":" + std::to_string(line) + ": not UTF-8 text";
    }
    lineStart = end + 1;
  }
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

std::variant<Configuration, std::string> loadConfigFile(const std::string& path) {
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
