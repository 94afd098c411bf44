// The node's command line and its environment file.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sensor_slot.h"

namespace {

host::ParseResult parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "Orvane");
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  return host::parseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(Options, DefaultsAreALoopbackNodeInMildAir) {
  const host::ParseResult result = parse({});
  ASSERT_EQ(result.outcome, host::ParseOutcome::Run);
  const host::Options& o = result.options;
  EXPECT_EQ(o.listenAddress, "127.0.0.1");
  EXPECT_EQ(o.port, 7001);
  EXPECT_EQ(o.bdAddress, (std::array<uint8_t, 6>{0x02, 0, 0, 0, 0, 0x01}));
  EXPECT_EQ(o.environment.temperatureC, 21.5);
  EXPECT_EQ(o.environment.humidityPercent, 45.0);
  EXPECT_EQ(o.environment.pressurePa, 101325.0);
  EXPECT_TRUE(o.sensorPresent);
  EXPECT_EQ(o.chipId, 0x60);
  EXPECT_FALSE(o.trace);
  EXPECT_EQ(o.environmentFile, "");
}

TEST(Options, AcceptsEveryOptionInBothSpellings) {
  const host::ParseResult result =
      parse({"--port", "0", "--listen=::1", "--bd-addr", "0a:1B:2c:3D:4e:5F",
             "--temperature=-12.34", "--humidity", "100", "--pressure", "98765.43", "--chip-id",
             "0x58", "--no-sensor", "--trace", "--environment-file", "air.txt"});
  ASSERT_EQ(result.outcome, host::ParseOutcome::Run) << result.error;
  const host::Options& o = result.options;
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.listenAddress, "::1");
  EXPECT_EQ(o.bdAddress, (std::array<uint8_t, 6>{0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0x5F}));
  EXPECT_EQ(o.environment.temperatureC, -12.34);
  EXPECT_EQ(o.environment.humidityPercent, 100.0);
  EXPECT_EQ(o.environment.pressurePa, 98765.43);
  EXPECT_EQ(o.chipId, 0x58);
  EXPECT_FALSE(o.sensorPresent);
  EXPECT_TRUE(o.trace);
  EXPECT_EQ(o.environmentFile, "air.txt");
  EXPECT_EQ(parse({"--chip-id", "96"}).options.chipId, 0x60);
}

TEST(Options, HelpWinsOverWhatFollows) {
  EXPECT_EQ(parse({"--help", "--bogus"}).outcome, host::ParseOutcome::Help);
}

TEST(Options, RefusesBadArgumentsWithOneLineSayingWhy) {
  struct Case {
    std::vector<std::string> arguments;
    const char* said;
  };
  const Case cases[] = {
      {{"--port", "65536"}, "--port: '65536' is not a port number 0 to 65535"},
      {{"--port", "-1"}, "--port: '-1' is not a port number"},
      {{"--port", "7001x"}, "--port: '7001x' is not a port number"},
      {{"--port"}, "--port needs a value"},
      {{"--listen", "localhost"}, "--listen: 'localhost' is not an IPv4 or IPv6 address"},
      {{"--bd-addr", "02:00:00:00:00"}, "is not of the form XX:XX:XX:XX:XX:XX"},
      {{"--bd-addr", "02-00-00-00-00-01"}, "is not of the form XX:XX:XX:XX:XX:XX"},
      {{"--bd-addr", "02:00:00:00:00:0G"}, "is not of the form XX:XX:XX:XX:XX:XX"},
      {{"--chip-id", "0x100"}, "--chip-id: '0x100' is not a byte"},
      {{"--chip-id", "0x"}, "--chip-id: '0x' is not a byte"},
      {{"--temperature", "85.01"}, "outside the sensor's range -40 to 85 C"},
      {{"--humidity", "-1"}, "outside the sensor's range 0 to 100 %"},
      {{"--pressure", "1e9"}, "outside the sensor's range 30000 to 110000 Pa"},
      {{"--pressure", "nan"}, "--pressure: 'nan' is not a number"},
      {{"--temperature", "inf"}, "--temperature: 'inf' is not a number"},
      {{"--temperature", "20C"}, "--temperature: '20C' is not a number"},
      {{"--trace=yes"}, "--trace takes no value"},
      {{"--frobnicate"}, "unknown option '--frobnicate' (try --help)"},
      {{"7001"}, "unknown option '7001'"},
  };
  for (const Case& c : cases) {
    const host::ParseResult result = parse(c.arguments);
    SCOPED_TRACE(c.arguments[0]);
    EXPECT_EQ(result.outcome, host::ParseOutcome::Error);
    EXPECT_NE(result.error.find(c.said), std::string::npos) << result.error;
    EXPECT_EQ(result.error.find('\n'), std::string::npos);
  }
}

TEST(EnvironmentFile, AppliesTheQuantitiesItNamesAndKeepsTheRest) {
  host::Environment air;
  std::string error;
  ASSERT_TRUE(host::parseEnvironmentText(
      "# a cold morning\n\ntemperature -5.25\n  pressure 98000   # low\n", air, error))
      << error;
  EXPECT_EQ(air.temperatureC, -5.25);
  EXPECT_EQ(air.pressurePa, 98000.0);
  EXPECT_EQ(air.humidityPercent, 45.0);
}

TEST(EnvironmentFile, ABadLineChangesNothingAndIsNamed) {
  struct Case {
    const char* text;
    const char* said;
  };
  const Case cases[] = {
      {"temperature 20\nhumidity\n", "line 2: expected a name and one number"},
      {"temperature 20 21\n", "line 1: expected a name and one number"},
      {"temperature warm\n", "line 1: 'warm' is not a number"},
      {"pressure 101325\nwind 3\n", "line 2: unknown quantity 'wind'"},
      {"humidity 101\n", "line 1: humidity 101 % is outside the sensor's range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    host::Environment air;
    std::string error;
    EXPECT_FALSE(host::parseEnvironmentText(c.text, air, error));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_EQ(air.temperatureC, 21.5);
    EXPECT_EQ(air.pressurePa, 101325.0);
  }
}

}  // namespace
