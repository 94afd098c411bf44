#include "mqtt_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "command_line.h"
#include "mqtt_topics.h"

namespace orvane::monitor {
namespace {

TEST(MqttUrl, TakesEveryPartItMayHave) {
  const struct {
    const char* url;
    bool tls;
    const char* host;
    uint16_t port;
    std::optional<std::string> user;
    std::optional<std::string> password;
  } cases[] = {
      {"mqtt://broker", false, "broker", 1883, std::nullopt, std::nullopt},
      {"mqtts://broker", true, "broker", 8883, std::nullopt, std::nullopt},
      {"mqtt://broker:1884/", false, "broker", 1884, std::nullopt, std::nullopt},
      {"mqtt://ha@10.0.0.2", false, "10.0.0.2", 1883, "ha", std::nullopt},
      {"mqtts://ha:s3cret@broker:8884", true, "broker", 8884, "ha", "s3cret"},
      // '@', ':' and '%' in a user name or password are percent-encoded.
      {"mqtt://h%40me:p%3Aw%40rd%25@broker", false, "broker", 1883, "h@me", "p:w@rd%"},
      {"mqtt://ha:@broker", false, "broker", 1883, "ha", ""},
      {"mqtt://[::1]:1885", false, "::1", 1885, std::nullopt, std::nullopt},
      {"mqtt://u@[fe80::1]", false, "fe80::1", 1883, "u", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parseMqttUrl(c.url);
    ASSERT_TRUE(std::holds_alternative<MqttBroker>(parsed)) << std::get<std::string>(parsed);
    const MqttBroker& broker = std::get<MqttBroker>(parsed);
    EXPECT_EQ(broker.tls, c.tls);
    EXPECT_EQ(broker.host, c.host);
    EXPECT_EQ(broker.port, c.port);
    EXPECT_EQ(broker.user, c.user);
    EXPECT_EQ(broker.password, c.password);
    // Shown anywhere, the URL has no password.
    if (c.password && !c.password->empty()) {
      EXPECT_EQ(shownMqttUrl(broker).find(*c.password), std::string::npos);
    }
  }
}

TEST(MqttUrl, RefusesWhatIsNoBrokerUrl) {
  for (const char* url :
       {"", "broker:1883", "tcp://broker:1883", "http://broker", "mqtt://", "mqtt://:1883",
        "mqtt://broker:", "mqtt://broker:0", "mqtt://broker:65536", "mqtt://broker:18x3",
        "mqtt://broker/topic", "mqtt://broker?x=1", "mqtt://@broker", "mqtt://:pw@broker",
        "mqtt://u%zz@broker", "mqtt://u:p%4@broker",
        // A NUL would cut the name or password on its way to the library.
        "mqtt://u%00x@broker", "mqtt://u:p%00w@broker", "mqtt://[::1", "mqtt://[::1]x",
        "mqtt://[::1]:", "MQTT://broker"}) {
    SCOPED_TRACE(url);
    const auto parsed = parseMqttUrl(url);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_NE(std::get<std::string>(parsed).find("bad broker URL"), std::string::npos);
  }
}

TEST(MqttUrl, APasswordOnTheCommandLineIsOverwrittenWhereItStands) {
  const struct {
    const char* argument;
    const char* hidden;
    bool had;
  } cases[] = {
      {"mqtt://ha:s3cret@broker:1883", "mqtt://ha:******@broker:1883", true},
      {"--mqtt=mqtts://ha:pw@broker", "--mqtt=mqtts://ha:**@broker", true},
      {"mqtt://ha@broker", "mqtt://ha@broker", false},
      {"mqtt://broker:1883", "mqtt://broker:1883", false},
      {"tcp://user:pw@host:1", "tcp://user:pw@host:1", false},
      {"--interval", "--interval", false},
  };
  for (const auto& c : cases) {
    std::vector<char> argument(c.argument, c.argument + std::strlen(c.argument) + 1);
    EXPECT_EQ(hideUrlPassword(argument.data()), c.had) << c.argument;
    EXPECT_STREQ(argument.data(), c.hidden);
  }
}

class PasswordFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/orvane-password-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  static BrokerSettings settingsWithFile(const std::string& path) {
    BrokerSettings settings;
    settings.broker.user = "ha";
    settings.passwordFile = path;
    return settings;
  }

  std::string dir_;
};

TEST_F(PasswordFile, TheFirstLineIsThePassword) {
  const struct {
    std::string content;
    std::string password;
  } cases[] = {
      {"s3cret\n", "s3cret"},
      {"s3cret", "s3cret"},
      {"s3cret\r\n", "s3cret"},
      {"with space \nsecond line\n", "with space "},
      {std::string(1024, 'x') + "\n", std::string(1024, 'x')},
  };
  for (const auto& c : cases) {
    BrokerSettings settings = settingsWithFile(write("pw", c.content));
    EXPECT_EQ(resolveMqttPassword(settings, nullptr), std::nullopt);
    EXPECT_EQ(settings.broker.password, c.password);
  }
}

TEST_F(PasswordFile, RefusesWhatIsNoPasswordFileInOneLine) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {write("empty", ""), "the first line is empty"},
      {write("blank", "\nsecret\n"), "the first line is empty"},
      {write("long", std::string(1025, 'x')), "longer than 1024 bytes"},
      {write("huge", std::string(100000, 'x') + "\n"), "longer than 1024 bytes"},
      {write("nul", std::string("pass\0word\n", 10)), "holds a NUL byte"},
      {dir_, "not a regular file"},
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir_ + "/missing", "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    BrokerSettings settings = settingsWithFile(c.path);
    const std::optional<std::string> error = resolveMqttPassword(settings, nullptr);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(c.says), std::string::npos) << *error;
    EXPECT_EQ(error->find('\n'), std::string::npos);
    EXPECT_EQ(settings.broker.password, std::nullopt);
  }
}

// The CA file is checked at start as the password file is, before libmosquitto finds out at
// its first connection and says only "A TLS error occurred".
TEST_F(PasswordFile, ACaFileThatCannotWorkIsRefusedInOneLine) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {fifo, "not a regular file"},
      {dir_, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {dir_ + "/missing", "No such file or directory"},
      {write("empty", ""), "no PEM certificate"},
      {write("key", "-----BEGIN PRIVATE KEY-----\nMIIB\n"), "no PEM certificate"},
      {write("huge", pem + std::string(2 * 1024 * 1024, '#')), "larger than 1024 KiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<std::string> error = checkCaFile(c.path);
    ASSERT_TRUE(error);
    EXPECT_NE(error->find(c.says), std::string::npos) << *error;
    EXPECT_NE(error->find("--mqtt-ca " + c.path), std::string::npos) << *error;
  }
  EXPECT_EQ(checkCaFile(write("good", pem)), std::nullopt);
}

TEST(MqttPassword, ComesFromExactlyOneSource) {
  BrokerSettings fromEnvironment;
  fromEnvironment.broker.user.emplace("ha");
  EXPECT_EQ(resolveMqttPassword(fromEnvironment, "env-pw"), std::nullopt);
  EXPECT_EQ(fromEnvironment.broker.password, "env-pw");

  BrokerSettings none;
  none.broker.user = "ha";
  EXPECT_EQ(resolveMqttPassword(none, nullptr), std::nullopt);
  EXPECT_EQ(none.broker.password, std::nullopt);

  BrokerSettings urlAndEnvironment;
  urlAndEnvironment.broker.user = "ha";
  urlAndEnvironment.broker.password = "url-pw";
  EXPECT_NE(resolveMqttPassword(urlAndEnvironment, "env-pw"), std::nullopt);

  BrokerSettings fileAndEnvironment;
  fileAndEnvironment.broker.user = "ha";
  fileAndEnvironment.passwordFile = "/nonexistent";
  EXPECT_NE(resolveMqttPassword(fileAndEnvironment, "env-pw"), std::nullopt);

  BrokerSettings noUser;
  EXPECT_NE(resolveMqttPassword(noUser, "env-pw"), std::nullopt);
}

std::vector<std::string_view> words(std::initializer_list<std::string_view> list) {
  return std::vector<std::string_view>(list);
}

TEST(MqttCommandLine, DefaultsAndEveryOption) {
  const ParsedCommandLine plain = parseCommandLine(words({"tcp://127.0.0.1:7001"}));
  ASSERT_TRUE(plain.configuration) << plain.error;
  EXPECT_EQ(plain.configuration->broker, std::nullopt);

  const ParsedCommandLine parsed = parseCommandLine(
      words({"tcp://127.0.0.1:7001", "--mqtt", "mqtt://ha@broker", "--ha-discovery"}));
  ASSERT_TRUE(parsed.configuration) << parsed.error;
  ASSERT_TRUE(parsed.configuration->broker);
  const BrokerSettings& m = *parsed.configuration->broker;
  EXPECT_EQ(m.broker.host, "broker");
  EXPECT_EQ(m.broker.user, "ha");
  EXPECT_EQ(parsed.configuration->nodes.at(0).topicPrefix, "orvane/127_0_0_1_7001");
  EXPECT_EQ(effectiveNodeId(parsed.configuration->nodes.at(0).node), "127_0_0_1_7001");
  EXPECT_EQ(m.bridgeTopic, "orvane/127_0_0_1_7001/bridge");
  EXPECT_TRUE(m.haDiscovery);

  const ParsedCommandLine full = parseCommandLine(
      words({"/dev/rfcomm0", "--mqtt=mqtts://ha@broker", "--mqtt-prefix", "home/garden/node",
             "--mqtt-password-file=/etc/orvane/pw", "--mqtt-ca", "/etc/orvane/ca.pem"}));
  ASSERT_TRUE(full.configuration) << full.error;
  const BrokerSettings& f = *full.configuration->broker;
  EXPECT_TRUE(f.broker.tls);
  EXPECT_EQ(full.configuration->nodes.at(0).topicPrefix, "home/garden/node");
  EXPECT_EQ(f.bridgeTopic, "home/garden/node/bridge");
  EXPECT_EQ(effectiveNodeId(full.configuration->nodes.at(0).node), "rfcomm0");
  EXPECT_EQ(f.passwordFile, "/etc/orvane/pw");
  EXPECT_EQ(f.caFile, "/etc/orvane/ca.pem");
  EXPECT_FALSE(f.haDiscovery);
}

TEST(MqttCommandLine, RefusesOptionsThatCannotWorkTogether) {
  const struct {
    std::vector<std::string_view> args;
    const char* says;
  } cases[] = {
      {{"tcp://h:1", "--ha-discovery"}, "need --mqtt"},
      {{"tcp://h:1", "--mqtt-prefix", "x"}, "need --mqtt"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--mqtt", "mqtt://c"}, "--mqtt given twice"},
      {{"tcp://h:1", "--mqtt", "http://b"}, "bad broker URL"},
      {{"tcp://h:1", "--mqtt"}, "--mqtt needs a value"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--mqtt-ca", "ca.pem"}, "needs an mqtts://"},
      {{"tcp://h:1", "--mqtt", "mqtt://u:pw@b", "--mqtt-password-file", "f"}, "given twice"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--mqtt-password-file", "f"}, "needs a user name"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--ha-discovery=yes"}, "takes no value"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--mqtt-prefix", "a/+/b"}, "no topic prefix"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--mqtt-prefix", "a/#"}, "no topic prefix"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--mqtt-prefix", "/a"}, "no topic prefix"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--mqtt-prefix", "a/"}, "no topic prefix"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--mqtt-prefix", "a//b"}, "no topic prefix"},
      // The broker's own topics: it drops what a client publishes there.
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--mqtt-prefix", "$SYS/x"}, "not starting with '$'"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--mqtt-prefix", "$x"}, "not starting with '$'"},
      // A broker refuses a topic that is not UTF-8.
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--mqtt-prefix", "a/\xff"}, "UTF-8"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--mqtt-prefix", "a/\xc3"}, "UTF-8"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--mqtt-prefix", "a/\xc0\xaf"}, "UTF-8"},
      {{"tcp://h:1", "--mqtt", "mqtt://b", "--mqtt-prefix", "a/\xed\xa0\x80"}, "UTF-8"},
  };
  for (const auto& c : cases) {
    const ParsedCommandLine parsed = parseCommandLine(c.args);
    EXPECT_FALSE(parsed.configuration) << c.says;
    EXPECT_NE(parsed.error.find(c.says), std::string::npos) << parsed.error;
  }
}

TEST(MqttTopics, NodeIdsFitATopicLevelAndAHomeAssistantId) {
  const struct {
    NodeAddress address;
    const char* id;
  } cases[] = {
      {TcpAddress{"127.0.0.1", "7001"}, "127_0_0_1_7001"},
      {TcpAddress{"Node-A.local", "7001"}, "node_a_local_7001"},
      {TcpAddress{"::1", "7001"}, "1_7001"},
      {SerialDevice{"/dev/rfcomm0"}, "rfcomm0"},
      {SerialDevice{"/dev/serial/by-id/usb-FTDI_FT232R+#x"}, "usb_ftdi_ft232r_x"},
      {SerialDevice{"/dev/"}, "node"},
  };
  for (const auto& c : cases) EXPECT_EQ(nodeIdFor(c.address), c.id);
}

TEST(MqttTopics, CommandsAreExactlyOnOrOffOnAnOutputsTopic) {
  const MqttTopics topics{"orvane/n"};
  EXPECT_EQ(topics.commandOutput("orvane/n/output/1/set"), 1u);
  EXPECT_EQ(topics.commandOutput("orvane/n/output/3/set"), 3u);
  for (const char* other : {"orvane/n/output/4/set", "orvane/n/output/1/state", "orvane/n/state",
                            "orvane/m/output/1/set", "orvane/n/output/1/set/x"}) {
    EXPECT_EQ(topics.commandOutput(other), std::nullopt) << other;
  }
  const struct {
    unsigned output;
    const char* payload;
    std::optional<OutputLevel> level;
  } cases[] = {
      {1, "ON", OutputLevel{1, true}}, {1, "OFF", OutputLevel{1, false}},
      {3, "ON", OutputLevel{3, true}}, {3, "OFF", OutputLevel{3, false}},
      {1, "on", std::nullopt},         {1, "ON\n", std::nullopt},
      {1, "", std::nullopt},           {1, "1", std::nullopt},
      {2, "true", std::nullopt},       {4, "ON", std::nullopt},
      {0, "ON", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(switchRequest(c.output, c.payload), c.level) << c.output << " " << c.payload;
  }
}

}  // namespace
}  // namespace orvane::monitor
