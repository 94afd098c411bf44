#include "command_line.h"

#include <CLI/CLI.hpp>
#include <map>

#include "mqtt_topics.h"
#include "option_table.h"

namespace orvane::monitor {
namespace {

// The words of the command line as CLI11 split them: every value as given, so that a repeated
// one and a bad one get the table's own messages.
struct Collected {
  std::vector<std::string> words;  // the one that is no option: the node
  std::map<std::string_view, std::vector<std::string>> values;
  std::map<std::string_view, bool> switches;

  bool given(const OptionRow& row) const {
    return row.valueName.empty() ? switches.at(row.flag) : !values.at(row.flag).empty();
  }
};

bool isSwitch(std::string_view flag) {
  for (const OptionRow& row : optionTable()) {
    if (row.flag == flag) return row.valueName.empty();
  }
  return false;
}

// CLI11's own message, or this program's where it has one.
std::optional<std::string> collect(const std::vector<std::string_view>& arguments,
                                   Collected& collected) {
  CLI::App app;
  app.set_help_flag();
  app.allow_extras();
  for (const OptionRow& row : optionTable()) {
    if (row.positional) {
      app.add_option(std::string(row.valueName), collected.words);
    } else if (row.flag.empty()) {
      continue;
    } else if (row.valueName.empty()) {
      app.add_flag(std::string(row.flag), collected.switches[row.flag])->disable_flag_override();
    } else {
      app.add_option(std::string(row.flag), collected.values[row.flag])
          ->expected(1)
          ->allow_extra_args(false)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    }
  }
  // CLI11 takes the words last first.
  std::vector<std::string> words(arguments.rbegin(), arguments.rend());
  try {
    app.parse(words);
  } catch (const CLI::ArgumentMismatch& mismatch) {
    // "--interval: 1 required TEXT missing", "json was given a disallowed flag override"
    std::string name(mismatch.what());
    name = name.substr(0, name.find_first_of(": "));
    if (!name.starts_with("--")) name = "--" + name;
    return name + (isSwitch(name) ? " takes no value" : " needs a value");
  } catch (const CLI::ParseError& error) {
    return std::string(error.what());
  }
  for (const std::string& extra : app.remaining()) {
    if (extra.starts_with('-')) {
      return "unknown option '" + extra.substr(0, extra.find('=')) + "'";
    }
  }
  return std::nullopt;
}

ParsedCommandLine fail(std::string message) {
  ParsedCommandLine result;
  result.error = std::move(message);
  return result;
}

// Every option given, through its row; the node last, as its checks may name the others.
std::optional<std::string> take(const Collected& collected, Given& given) {
  if (collected.words.size() > 1) {
    return "more than one node given ('" + collected.words[0] + "', '" + collected.words[1] + "')";
  }
  if (collected.words.empty()) {
    return std::string("no node given (bt://ADDRESS, tcp://HOST:PORT or a serial device path)");
  }
  const OptionRow* node = nullptr;
  for (const OptionRow& row : optionTable()) {
    if (row.positional) node = &row;
    if (row.flag.empty() || !row.take || !collected.given(row)) continue;
    if (row.valueName.empty()) {
      if (auto fault = row.take(kSwitchGiven, given)) return refused(row.flag, *fault);
      continue;
    }
    const std::vector<std::string>& values = collected.values.at(row.flag);
    if (values.size() > 1 && !row.repeatable) return std::string(row.flag) + " given twice";
    for (const std::string& value : values) {
      if (auto fault = row.take(value, given)) return refused(row.flag, *fault);
    }
  }
  if (auto fault = node->take(collected.words.front(), given)) return *fault;
  return std::nullopt;
}

// With --config, the file says everything else.
ParsedCommandLine configFileOnly(const Collected& collected) {
  for (const OptionRow& row : optionTable()) {
    if (row.flag.empty() || row.flag == "--config" || row.flag == "--check-config" ||
        row.flag == "--ha-remove") {
      continue;
    }
    if (collected.given(row)) {
      return fail(std::string(row.flag) + " cannot be given with --config: set it in the file");
    }
  }
  if (!collected.words.empty()) {
    return fail("no node is given with --config ('" + collected.words.front() +
                "'): the file lists them");
  }
  const std::vector<std::string>& files = collected.values.at("--config");
  if (files.size() > 1) return fail("--config given twice");
  if (files.front().empty()) return fail("--config needs a file name");
  ParsedCommandLine result;
  result.configFile = files.front();
  result.checkConfig = collected.switches.at("--check-config");
  result.removeFromBroker = collected.switches.at("--ha-remove");
  return result;
}

}  // namespace

ParsedCommandLine parseCommandLine(const std::vector<std::string_view>& arguments) {
  for (std::string_view argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      ParsedCommandLine result;
      result.help = true;
      return result;
    }
    if (argument == "--version") {
      ParsedCommandLine result;
      result.version = true;
      return result;
    }
  }

  Collected collected;
  if (std::optional<std::string> error = collect(arguments, collected)) return fail(*error);
  if (!collected.values.at("--config").empty()) return configFileOnly(collected);
  if (collected.switches.at("--check-config")) return fail("--check-config needs --config FILE");

  Given given;
  if (auto error = take(collected, given)) return fail(*error);
  auto setup = nodeSetupFrom(given);
  if (const std::string* error = std::get_if<std::string>(&setup)) return fail(*error);
  NodeSetup& node = std::get<NodeSetup>(setup);
  // One node: the process's availability is the node's bridge topic.
  auto broker = brokerSettingsFrom(given.broker, MqttTopics{node.topicPrefix}.bridgeAvailability());
  if (const std::string* error = std::get_if<std::string>(&broker)) return fail(*error);

  WebSettingsResult web = webSettingsFrom(given.web);
  if (!web.error.empty()) return fail(web.error);

  Configuration configuration;
  configuration.nodes.push_back(std::move(node));
  configuration.broker = std::get<std::optional<BrokerSettings>>(std::move(broker));
  configuration.web = std::move(web.settings);
  ParsedCommandLine result;
  result.configuration = std::move(configuration);
  return result;
}

}  // namespace orvane::monitor
