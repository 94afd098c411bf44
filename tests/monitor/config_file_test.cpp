#include "config_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace orvane::monitor {
namespace {

// The kitchen spells out its optional keys; the cellar gives only id and link, and so shows the
// defaults.
const std::string kHouse = R"(# two nodes and the broker
mqtt:
  url: mqtt://ha@broker.local
  password_file: /etc/orvane-monitor/mqtt-password
home_assistant:
  discovery: true
  prefix: house/ha
nodes:
  - id: kitchen
    address: "98:D3:31:FB:12:34"
    link: /dev/rfcomm0
    interval: 10
    csv: /var/lib/orvane-monitor/kitchen.csv
    name: Kitchen
  - id: cellar
    link: tcp://192.168.1.20:7001
)";

TEST(ConfigFile, ReadsTheBrokerHomeAssistantAndEveryNode) {
  auto loaded = parseConfig(kHouse, "house.yaml");
  ASSERT_TRUE(std::holds_alternative<Configuration>(loaded)) << std::get<std::string>(loaded);
  const Configuration& configuration = std::get<Configuration>(loaded);
  EXPECT_TRUE(configuration.nameEachNode);
  // One broker session for the process.
  ASSERT_TRUE(configuration.broker);
  const BrokerSettings& broker = *configuration.broker;
  EXPECT_EQ(broker.broker.host, "broker.local");
  EXPECT_EQ(broker.broker.user, "ha");
  EXPECT_EQ(broker.passwordFile, "/etc/orvane-monitor/mqtt-password");
  EXPECT_TRUE(broker.haDiscovery);
  EXPECT_EQ(broker.haPrefix, "house/ha");
  EXPECT_FALSE(broker.restoreOutputs);
  EXPECT_TRUE(broker.bridgeTopic.starts_with("orvane/bridge")) << broker.bridgeTopic;

  const auto& nodes = configuration.nodes;
  ASSERT_EQ(nodes.size(), 2u);
  const NodeSetup& kitchen = nodes[0];
  EXPECT_EQ(kitchen.node.nodeId, "kitchen");
  EXPECT_EQ(kitchen.node.bluetoothAddress, "98:d3:31:fb:12:34");
  EXPECT_EQ(std::get<SerialDevice>(kitchen.node.address).path, "/dev/rfcomm0");
  EXPECT_EQ(kitchen.run.intervalSeconds, 10.0);
  EXPECT_EQ(kitchen.run.csvPath, "/var/lib/orvane-monitor/kitchen.csv");
  EXPECT_EQ(kitchen.node.deviceName, "Kitchen");
  EXPECT_TRUE(kitchen.run.quiet);
  EXPECT_EQ(kitchen.topicPrefix, "orvane/kitchen");
  const NodeSetup& cellar = nodes[1];
  EXPECT_EQ(std::get<TcpAddress>(cellar.node.address).port, "7001");
  EXPECT_EQ(cellar.run.intervalSeconds, kDefaultIntervalSeconds);
  EXPECT_EQ(cellar.topicPrefix, "orvane/cellar");
  // An endless service: no count, no timeout.
  EXPECT_EQ(cellar.run.count, std::nullopt);
  EXPECT_EQ(cellar.run.timeoutSeconds, std::nullopt);
}

TEST(ConfigFile, TheProcesssAvailabilityTopicMayBeNamed) {
  auto loaded = parseConfig(
      "mqtt: {url: mqtt://broker, bridge_topic: house/orvane-bridge}\n"
      "nodes:\n  - {id: a, link: /dev/rfcomm0}\n",
      "house.yaml");
  ASSERT_TRUE(std::holds_alternative<Configuration>(loaded)) << std::get<std::string>(loaded);
  EXPECT_EQ(std::get<Configuration>(loaded).broker->bridgeTopic, "house/orvane-bridge");
}

// Each mistake is one line: the file, the line it is on, and what is wrong.
TEST(ConfigFile, RefusesMistakesNamingTheFileTheLineAndTheProblem) {
  const struct {
    std::string text;
    std::string says;
  } cases[] = {
      {"nodes:\n  - id: a\n    link: /dev/rfcomm0\n    intervall: 5\n",
       "house.yaml:4: unknown key 'intervall' in nodes[0]"},
      {"mqtt:\n  url: mqtt://h\n  user: x\nnodes:\n  - {id: a, link: /dev/rfcomm0}\n",
       "house.yaml:3: unknown key 'user' in mqtt"},
      {"colour: red\nnodes:\n  - {id: a, link: /dev/rfcomm0}\n",
       "house.yaml:1: unknown key 'colour'"},
      {"nodes:\n  - id: a\n    link: /dev/rfcomm0\n    interval: soon\n",
       "house.yaml:4: nodes[0].interval"},
      {"nodes:\n  - id: a b\n    link: /dev/rfcomm0\n", "house.yaml:2: nodes[0].id"},
      {"nodes:\n  - id: a\n", "house.yaml:2: nodes[0] has no link"},
      {"nodes:\n  - link: /dev/rfcomm0\n", "house.yaml:2: nodes[0] has no id"},
      {"nodes:\n  - {id: a, link: /dev/rfcomm0, address: 98-D3}\n", "nodes[0].address"},
      {"nodes:\n  - {id: a, link: udp://h:1}\n",
       "house.yaml:2: nodes[0].link: unknown node address"},
      {"nodes:\n  - {id: a, link: /dev/rfcomm0}\n  - {id: a, link: /dev/rfcomm1}\n",
       "house.yaml:3: nodes[1].id 'a' is given to another node too"},
      {"nodes:\n  - {id: a, link: /dev/rfcomm0}\n  - {id: b, link: /dev/rfcomm0}\n",
       "house.yaml:3: nodes[1].link"},
      {"nodes: []\n", "house.yaml:1: nodes must be a list"},
      {"mqtt:\n  url: mqtt://h\n", "no nodes"},
      {"mqtt:\n  url: http://h\nnodes:\n  - {id: a, link: /dev/rfcomm0}\n",
       "house.yaml:2: mqtt.url: bad broker URL"},
      {"home_assistant:\n  discovery: true\nnodes:\n  - {id: a, link: /dev/rfcomm0}\n",
       "house.yaml:2: home_assistant needs an mqtt section"},
      {"mqtt: {url: mqtt://h}\nhome_assistant:\n  discovery: yes please\nnodes:\n"
       "  - {id: a, link: /dev/rfcomm0}\n",
       "house.yaml:3: home_assistant.discovery: true or false"},
      {"nodes:\n  - {id: a, link: tcp://h:1, baud: 9600}\n", "serial devices only"},
      {"mqtt: {url: mqtt://h, bridge_topic: 'a/#'}\nnodes:\n  - {id: a, link: /dev/rfcomm0}\n",
       "house.yaml:1: mqtt.bridge_topic: 'a/#' is no topic prefix"},
      {"nodes:\n  - {id: a, link: /dev/rfcomm0, csv: '-'}\n", "nodes[0].csv must name a file"},
      {"nodes:\n  - [id, a]\n", "house.yaml:2: nodes[0] must be a mapping"},
      {"nodes:\n  - {id: a, link: /dev/rfcomm0\n", "house.yaml:"},
      {"- just\n- a list\n", "the file must be a mapping"},
      {"", "no nodes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto loaded = parseConfig(c.text, "house.yaml");
    ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
    const std::string& error = std::get<std::string>(loaded);
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_TRUE(error.starts_with("house.yaml:")) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

TEST(ConfigFile, OnlyABoundedRegularFileIsRead) {
  // An array, not a pointer to a literal, because mkdtemp writes the name it chose over the X's.
  char directory[] = "/tmp/orvane-config-XXXXXX";
  ASSERT_TRUE(::mkdtemp(directory));
  const std::string dir = directory;
  const std::string fifo = dir + "/fifo";
  // Nobody ever writes to this FIFO, so a plain blocking open for reading would hang the test
  // rather than fail it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string big = dir + "/big.yaml";
  // One byte over the limit, the smallest size to be refused. A line of '#' is a valid YAML
  // comment, so only the size can be at fault. The temporary stream closes at the end of the
  // statement, which puts the file on disk before it is read.
  std::ofstream(big) << std::string(kMaxConfigBytes + 1, '#');
  const struct {
    std::string path;
    std::string says;
  } cases[] = {
      {dir + "/missing.yaml", "cannot read the config"},
      {dir, "no regular file"},
      {fifo, "no regular file"},  // and not waited on
      {big, "larger than"},
  };
  for (const auto& c : cases) {
    auto loaded = loadConfigFile(c.path);
    ASSERT_TRUE(std::holds_alternative<std::string>(loaded)) << c.path;
    EXPECT_NE(std::get<std::string>(loaded).find(c.says), std::string::npos)
        << std::get<std::string>(loaded);
  }
  ::unlink(fifo.c_str());
  ::unlink(big.c_str());
  ::rmdir(directory);
}

TEST(ConfigFile, ABluetoothLinkIsTheNodesAddressAndNoOtherOne) {
  const std::string same =
      "nodes:\n  - id: hall\n    link: bt://00:AA:01:00:00:00\n"
      "    address: \"00:aa:01:00:00:00\"\n";
  auto loaded = parseConfig(same, "bt.yaml");
  ASSERT_TRUE(std::holds_alternative<Configuration>(loaded)) << std::get<std::string>(loaded);
  const NodeDescription& hall = std::get<Configuration>(loaded).nodes.front().node;
  EXPECT_EQ(std::get<RfcommAddress>(hall.address).channel, 1u);
  EXPECT_EQ(hall.bluetoothAddress, "00:aa:01:00:00:00");

  const std::string other =
      "nodes:\n  - id: hall\n    link: bt://00:AA:01:00:00:00/2\n"
      "    address: \"00:AA:01:00:00:01\"\n";
  loaded = parseConfig(other, "bt.yaml");
  ASSERT_TRUE(std::holds_alternative<std::string>(loaded));
  EXPECT_EQ(std::get<std::string>(loaded),
            "bt.yaml:2: nodes[0]: the node address 00:aa:01:00:00:01 is not the one "
            "bt://00:AA:01:00:00:00/2 reaches: leave it out, the link names the node");
}

TEST(ConfigFile, SaysHowManyLinksTheAdapterKeeps) {
  const std::string node = "nodes:\n  - id: hall\n    link: bt://00:AA:01:00:00:00\n";
  auto loaded = parseConfig(node, "bt.yaml");
  ASSERT_TRUE(std::holds_alternative<Configuration>(loaded));
  EXPECT_EQ(std::get<Configuration>(loaded).bluetoothLinks, kMaxBluetoothLinks);
  loaded = parseConfig("bluetooth:\n  links: 3\n" + node, "bt.yaml");
  ASSERT_TRUE(std::holds_alternative<Configuration>(loaded));
  EXPECT_EQ(std::get<Configuration>(loaded).bluetoothLinks, 3u);

  const struct {
    std::string section;
    std::string said;
  } bad[] = {
      {"bluetooth:\n  links: 0\n",
       "bt.yaml:2: bluetooth.links: how many links the adapter keeps at once, 1 to 7, not '0'"},
      {"bluetooth:\n  links: 8\n", "bt.yaml:2: bluetooth.links: how many links"},
      {"bluetooth:\n  links: two\n", "not 'two'"},
      {"bluetooth:\n  adapters: 2\n", "bt.yaml:2: unknown key 'adapters' in bluetooth"},
  };
  for (const auto& c : bad) {
    loaded = parseConfig(c.section + node, "bt.yaml");
    ASSERT_TRUE(std::holds_alternative<std::string>(loaded)) << c.section;
    EXPECT_NE(std::get<std::string>(loaded).find(c.said), std::string::npos)
        << std::get<std::string>(loaded);
  }
}

}  // namespace
}  // namespace orvane::monitor
