#include "command_line.h"

#include <gtest/gtest.h>

namespace orvane::monitor {
namespace {

std::vector<std::string_view> words(std::initializer_list<std::string_view> list) {
  return std::vector<std::string_view>(list);
}

TEST(CommandLine, DefaultsPollEveryTwoSecondsForeverDetectingTheLayout) {
  const ParsedCommandLine parsed = parseCommandLine(words({"tcp://127.0.0.1:7001"}));
  ASSERT_TRUE(parsed.configuration) << parsed.error;
  const NodeSetup& o = parsed.configuration->nodes.at(0);
  EXPECT_EQ(o.run.intervalSeconds, 2.0);
  EXPECT_EQ(o.run.count, std::nullopt);
  EXPECT_EQ(o.node.layout, std::nullopt);
  EXPECT_FALSE(o.run.json);
  EXPECT_EQ(o.run.csvPath, std::nullopt);
  EXPECT_EQ(o.run.switchCommands, "");
  const auto* tcp = std::get_if<TcpAddress>(&o.node.address);
  ASSERT_NE(tcp, nullptr);
  EXPECT_EQ(tcp->host, "127.0.0.1");
  EXPECT_EQ(tcp->port, "7001");
}

TEST(CommandLine, TakesEveryOptionInBothSpellings) {
  const ParsedCommandLine parsed = parseCommandLine(
      words({"--interval=0.5", "/dev/rfcomm0", "--count", "3", "--layout", "Orvane_I2C1", "--json",
             "--csv=log.csv", "--baud", "9600", "--set", "3=off", "--set=1=on"}));
  ASSERT_TRUE(parsed.configuration) << parsed.error;
  const NodeSetup& o = parsed.configuration->nodes.at(0);
  EXPECT_EQ(o.run.intervalSeconds, 0.5);
  EXPECT_EQ(o.run.count, 3u);
  EXPECT_EQ(o.node.layout, RecordLayout::NumbersRunTogether);
  EXPECT_TRUE(o.run.json);
  EXPECT_EQ(o.run.csvPath, "log.csv");
  EXPECT_EQ(o.node.baud, 9600u);
  EXPECT_EQ(std::get<SerialDevice>(o.node.address).path, "/dev/rfcomm0");
  // In the order given: output 3 off, then output 1 on.
  EXPECT_EQ(o.run.switchCommands, "72");
}

TEST(CommandLine, EachSwitchIsItsOutputsCommandByte) {
  const struct {
    std::string_view set;
    char command;
  } cases[] = {{"1=on", '2'},  {"1=off", '3'}, {"2=on", '4'},
               {"2=off", '5'}, {"3=on", '6'},  {"3=off", '7'}};
  for (const auto& c : cases) {
    const ParsedCommandLine parsed =
        parseCommandLine(words({"tcp://h:1", "--count", "0", "--set", c.set}));
    ASSERT_TRUE(parsed.configuration) << c.set << ": " << parsed.error;
    EXPECT_EQ(parsed.configuration->nodes.at(0).run.switchCommands, std::string(1, c.command))
        << c.set;
    EXPECT_EQ(parsed.configuration->nodes.at(0).run.count, 0u);
  }
}

// A run that has a goal (--count) gives up after a while by default; an endless one keeps
// trying unless told otherwise.
TEST(CommandLine, TheTimeoutDefaultsOnlyForACountedRun) {
  const struct {
    std::vector<std::string_view> arguments;
    std::optional<double> timeout;
  } cases[] = {
      {{"tcp://h:1"}, std::nullopt},
      {{"tcp://h:1", "--count", "1"}, 30.0},
      {{"tcp://h:1", "--count", "0", "--set", "1=on"}, 30.0},
      {{"tcp://h:1", "--timeout", "2.5"}, 2.5},
      {{"tcp://h:1", "--count=3", "--timeout=600"}, 600.0},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parseCommandLine(c.arguments);
    ASSERT_TRUE(parsed.configuration) << parsed.error;
    EXPECT_EQ(parsed.configuration->nodes.at(0).run.timeoutSeconds, c.timeout)
        << c.arguments.size();
  }
}

TEST(CommandLine, AnUpdateNamesItsFileAndTheNodeAsAnyRunDoes) {
  const ParsedCommandLine parsed =
      parseCommandLine(words({"--update", "Orvane.update", "/dev/ttyUSB0", "--baud", "9600"}));
  ASSERT_TRUE(parsed.configuration) << parsed.error;
  const NodeSetup& node = parsed.configuration->nodes.front();
  EXPECT_EQ(node.run.updateFile, "Orvane.update");
  EXPECT_EQ(node.node.address, NodeAddress(SerialDevice{"/dev/ttyUSB0"}));
  EXPECT_EQ(node.node.baud, 9600u);
}

TEST(CommandLine, ADashForTheLogIsStandardOutput) {
  const ParsedCommandLine parsed = parseCommandLine(words({"tcp://h:1", "--csv", "-"}));
  ASSERT_TRUE(parsed.configuration) << parsed.error;
  EXPECT_EQ(parsed.configuration->nodes.at(0).run.csvPath, std::string(kStandardOutput));
}

TEST(CommandLine, HelpWinsOverEverythingElse) {
  EXPECT_TRUE(parseCommandLine(words({"--bogus", "--count", "x", "--help"})).help);
  EXPECT_TRUE(parseCommandLine(words({"-h"})).help);
}

// Who the node is: given, taken from its Bluetooth address, or (as before) made from its link.
TEST(CommandLine, TheNodesIdentityComesFromItsIdItsAddressOrItsLink) {
  const struct {
    std::vector<std::string_view> arguments;
    std::string topicPrefix;
    std::optional<std::string> address;
  } cases[] = {
      {{"/dev/rfcomm0", "--node-id", "Kitchen-2"}, "orvane/Kitchen-2", std::nullopt},
      {{"/dev/rfcomm0", "--node-address", "98:D3:31:FB:12:34"},
       "orvane/98d331fb1234",
       "98:d3:31:fb:12:34"},
      {{"/dev/rfcomm1", "--node-id", "kitchen", "--node-address", "98:d3:31:fb:12:34"},
       "orvane/kitchen",
       "98:d3:31:fb:12:34"},
      {{"/dev/rfcomm0"}, "orvane/rfcomm0", std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--mqtt", "mqtt://broker", "--ha-discovery"});
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    ASSERT_TRUE(parsed.configuration) << parsed.error;
    ASSERT_TRUE(parsed.configuration->broker);
    const NodeSetup& node = parsed.configuration->nodes.at(0);
    EXPECT_EQ(node.topicPrefix, c.topicPrefix);
    // One node on the command line: the process's availability is its bridge topic.
    EXPECT_EQ(parsed.configuration->broker->bridgeTopic, c.topicPrefix + "/bridge");
    EXPECT_EQ(node.node.bluetoothAddress, c.address);
    EXPECT_EQ(parsed.configuration->broker->haPrefix, "homeassistant");
    EXPECT_FALSE(parsed.configuration->broker->restoreOutputs);
  }
  const ParsedCommandLine parsed =
      parseCommandLine(words({"/dev/rfcomm0", "--mqtt=mqtt://broker", "--ha-prefix=house/ha",
                              "--restore-outputs", "--ha-remove"}));
  ASSERT_TRUE(parsed.configuration) << parsed.error;
  EXPECT_EQ(parsed.configuration->broker->haPrefix, "house/ha");
  EXPECT_TRUE(parsed.configuration->broker->restoreOutputs);
  EXPECT_TRUE(parsed.configuration->nodes.at(0).run.removeFromBroker);
}

TEST(CommandLine, AConfigFileStandsForEveryOtherOption) {
  const ParsedCommandLine parsed =
      parseCommandLine(words({"--config", "/etc/orvane-monitor/orvane-monitor.yaml"}));
  EXPECT_FALSE(parsed.configuration);
  EXPECT_EQ(parsed.configFile, "/etc/orvane-monitor/orvane-monitor.yaml");
  EXPECT_FALSE(parsed.checkConfig);
  EXPECT_TRUE(parseCommandLine(words({"--check-config", "--config=x.yaml"})).checkConfig);
}

TEST(CommandLine, IPv6HostsAreBracketed) {
  const ParsedCommandLine parsed = parseCommandLine(words({"tcp://[::1]:7001"}));
  ASSERT_TRUE(parsed.configuration) << parsed.error;
  EXPECT_EQ(std::get<TcpAddress>(parsed.configuration->nodes.at(0).node.address).host, "::1");
}

// Every mistake is refused with a message that names what was wrong.
TEST(CommandLine, RefusesBadArgumentsNamingTheProblem) {
  const std::string tooLong(65, 'a');
  const struct {
    std::vector<std::string_view> arguments;
    std::string_view mentions;
  } cases[] = {
      {{}, "no node"},
      {{"tcp://h:1", "tcp://h:2"}, "more than one node"},
      {{"tcp://h:1", "--verbose"}, "--verbose"},
      {{"tcp://h:1", "-v"}, "-v"},
      {{"tcp://h:1", "--interval"}, "needs a value"},
      {{"tcp://h:1", "--interval", "0"}, "--interval"},
      {{"tcp://h:1", "--interval", "-1"}, "--interval"},
      {{"tcp://h:1", "--interval", "2s"}, "2s"},
      {{"tcp://h:1", "--interval", "nan"}, "--interval"},
      {{"tcp://h:1", "--interval", "1", "--interval", "2"}, "twice"},
      {{"tcp://h:1", "--count", "-1"}, "--count"},
      {{"tcp://h:1", "--count", "two"}, "two"},
      {{"tcp://h:1", "--timeout", "0"}, "--timeout"},
      {{"tcp://h:1", "--timeout", "-5"}, "--timeout"},
      {{"tcp://h:1", "--timeout", "soon"}, "soon"},
      {{"tcp://h:1", "--timeout", "inf"}, "--timeout"},
      {{"tcp://h:1", "--timeout", "90000"}, "--timeout"},
      {{"tcp://h:1", "--timeout", "1", "--timeout=2"}, "twice"},
      {{"tcp://h:1", "--csv", "-", "--json"}, "standard output"},
      {{"tcp://h:1", "--layout", "orvane"}, "orvane"},
      {{"tcp://h:1", "--set", "4=on"}, "4=on"},
      {{"tcp://h:1", "--set", "0=on"}, "0=on"},
      {{"tcp://h:1", "--set", "1=yes"}, "1=yes"},
      {{"tcp://h:1", "--set", "1"}, "--set"},
      {{"tcp://h:1", "--csv", ""}, "--csv"},
      {{"tcp://h:1", "--json=yes"}, "--json"},
      {{"/dev/ttyUSB0", "--baud", "12345"}, "12345"},
      {{"tcp://h:1", "--baud", "9600"}, "serial devices only"},
      {{"tcp://h"}, "tcp://HOST:PORT"},
      {{"tcp://:7001"}, "tcp://HOST:PORT"},
      {{"tcp://h:0"}, "tcp://HOST:PORT"},
      {{"tcp://h:65536"}, "tcp://HOST:PORT"},
      {{"tcp://h:port"}, "tcp://HOST:PORT"},
      {{"tcp://::1:7001"}, "tcp://HOST:PORT"},
      {{"tcp://[::1]7001"}, "tcp://HOST:PORT"},
      {{"udp://h:1"}, "unknown node address"},
      {{"tcp://h:1", "--node-id", "kitchen 2"}, "--node-id"},
      {{"tcp://h:1", "--node-id",
        "k\xc3\xbc"
        "che"},
       "--node-id"},
      {{"tcp://h:1", "--node-id", tooLong}, "--node-id"},
      {{"tcp://h:1", "--node-id", "a", "--node-id", "b"}, "twice"},
      {{"tcp://h:1", "--node-address", "98:D3:31:FB:12"}, "XX:XX:XX:XX:XX:XX"},
      {{"tcp://h:1", "--node-address", "98-D3-31-FB-12-34"}, "XX:XX:XX:XX:XX:XX"},
      {{"tcp://h:1", "--node-address", "98:D3:31:FB:12:3G"}, "XX:XX:XX:XX:XX:XX"},
      {{"tcp://h:1", "--ha-discovery"}, "need --mqtt URL"},
      {{"tcp://h:1", "--ha-remove"}, "need --mqtt URL"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--ha-prefix", "ha/#"}, "--ha-prefix"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--ha-remove", "--count", "1"}, "--ha-remove"},
      {{"tcp://h:1", "--ha-remove=yes"}, "--ha-remove takes no value"},
      {{"tcp://h:1", "--config", "monitor.yaml"}, "no node is given with --config"},
      {{"--config", "monitor.yaml", "--interval", "3"}, "--interval cannot be given with --config"},
      {{"--config", "monitor.yaml", "--json"}, "--json cannot be given with --config"},
      {{"tcp://h:1", "--check-config"}, "--check-config needs --config"},
      {{"tcp://h:1", "--update", ""}, "--update"},
      {{"tcp://h:1", "--update", "a.update", "--update", "b.update"}, "twice"},
      {{"tcp://h:1", "--update", "a.update", "--count", "1"}, "--update only sends an image"},
      {{"tcp://h:1", "--update", "a.update", "--set", "1=on"}, "--update only sends an image"},
      {{"tcp://h:1", "--update", "a.update", "--json"}, "--update only sends an image"},
      {{"tcp://h:1", "--update", "a.update", "--csv", "x.csv"}, "--update only sends an image"},
      {{"tcp://h:1", "--update", "a.update", "--mqtt", "mqtt://b"}, "--update only sends"},
      {{"tcp://h:1", "--update", "a.update", "--http", "127.0.0.1:8080"}, "--update only sends"},
      {{"--config", "monitor.yaml", "--update", "a.update"}, "--update cannot be given"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parseCommandLine(c.arguments);
    std::string shown;
    for (std::string_view a : c.arguments) shown += std::string(a) + " ";
    EXPECT_FALSE(parsed.configuration) << shown;
    EXPECT_FALSE(parsed.help) << shown;
    EXPECT_NE(parsed.error.find(c.mentions), std::string::npos)
        << shown << "-> \"" << parsed.error << "\"";
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << shown;
  }
}

// The Bluetooth address is the node: bt:// gives the id and the device's address, and nothing
// may contradict it.
TEST(CommandLine, ABluetoothLinkNamesTheNodeByItsAddress) {
  const struct {
    std::vector<std::string_view> arguments;
    std::string address;
    unsigned channel;
  } cases[] = {
      {{"bt://98:D3:31:FB:12:34"}, "98:d3:31:fb:12:34", 1},
      {{"bt://98:d3:31:fb:12:34/3"}, "98:d3:31:fb:12:34", 3},
      {{"bt://98:D3:31:FB:12:34/30", "--node-address", "98:d3:31:fb:12:34"},
       "98:d3:31:fb:12:34",
       30},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parseCommandLine(c.arguments);
    ASSERT_TRUE(parsed.configuration) << c.arguments[0] << ": " << parsed.error;
    const NodeSetup& setup = parsed.configuration->nodes.at(0);
    const auto* rfcomm = std::get_if<RfcommAddress>(&setup.node.address);
    ASSERT_NE(rfcomm, nullptr) << c.arguments[0];
    EXPECT_EQ(rfcomm->address, c.address);
    EXPECT_EQ(rfcomm->channel, c.channel);
    EXPECT_EQ(setup.node.bluetoothAddress, c.address);
    EXPECT_EQ(effectiveNodeId(setup.node), "98d331fb1234");
  }
}

TEST(CommandLine, RefusesABadBluetoothLinkInOneLine) {
  const struct {
    std::vector<std::string_view> arguments;
    std::string_view said;
  } cases[] = {
      {{"bt://98:D3:31:FB:12"}, "expected bt://XX:XX:XX:XX:XX:XX"},
      {{"bt://98-D3-31-FB-12-34"}, "expected bt://XX:XX:XX:XX:XX:XX"},
      {{"bt://98:D3:31:FB:12:34/0"}, "bad RFCOMM channel in 'bt://98:D3:31:FB:12:34/0' (1 to 30"},
      {{"bt://98:D3:31:FB:12:34/31"}, "bad RFCOMM channel"},
      {{"bt://98:D3:31:FB:12:34/"}, "bad RFCOMM channel"},
      {{"bt://98:D3:31:FB:12:34/+1"}, "bad RFCOMM channel"},
      {{"bt://98:D3:31:FB:12:34/1/2"}, "bad RFCOMM channel"},
      {{"bt://00:00:00:00:00:00"}, "names no device"},
      {{"bt://FF:FF:FF:FF:FF:FF"}, "names no device"},
      {{"bt://98:D3:31:FB:12:34", "--node-address", "98:D3:31:FB:12:35"},
       "the node address 98:d3:31:fb:12:35 is not the one bt://98:D3:31:FB:12:34 reaches"},
      {{"bt://98:D3:31:FB:12:34", "--baud", "9600"}, "--baud applies to serial devices only"},
      {{"bluetooth://98:D3:31:FB:12:34"}, "give bt://ADDRESS, tcp://HOST:PORT or a serial"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parseCommandLine(c.arguments);
    EXPECT_FALSE(parsed.configuration) << c.arguments[0];
    EXPECT_NE(parsed.error.find(c.said), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos);
  }
}

// A line end in a value the error echoes would forge a log line of its own: every option that
// echoes what it was given shows it escaped.
TEST(CommandLine, EchoesABadValueEscaped) {
  const std::vector<std::vector<std::string_view>> cases{
      {"bt://98:D3:31:FB:12\norvane-monitor: forged"},
      {"bt://98:D3:31:FB:12:34/9\nforged"},
      {"tcp://127.0.0.1:7001", "--http", "127.0.0.1:80\nforged"},
      {"tcp://127.0.0.1:7001", "--http", "127.0.0.1:8080", "--http-history", "5\nforged"},
      {"tcp://127.0.0.1:7001", "--http", "127.0.0.1:8080", "--http-name", "a:1\nforged"},
      {"tcp://127.0.0.1:7001", "--mqtt", "mqtt://127.0.0.1", "--ha-prefix", "a+\nforged"},
  };
  for (const auto& arguments : cases) {
    const ParsedCommandLine parsed = parseCommandLine(arguments);
    EXPECT_FALSE(parsed.configuration) << arguments.back();
    EXPECT_EQ(parsed.error.find('\n'), std::string::npos) << parsed.error;
    EXPECT_NE(parsed.error.find("\\x0a"), std::string::npos) << parsed.error;
  }
}

}  // namespace
}  // namespace orvane::monitor
