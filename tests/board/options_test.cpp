// The node's command line and its environment file.
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "environment_file.h"

namespace {

// Runs the real parser on a list of arguments as a shell would pass them, with the program name
// put in as argv[0]. The name goes in before any c_str() is taken, since inserting moves the
// strings and would leave earlier pointers dangling. The pointers stay good for the call because
// `arguments` is this function's own copy. No null pointer ends the array, so the parser has to go
// by the count.
host::ParseResult parse(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "Orvane");
  std::vector<const char*> argv;
  for (const std::string& a : arguments) argv.push_back(a.c_str());
  return host::parseOptions(static_cast<int>(argv.size()), argv.data());
}

// An empty list still passes argc 1, the program name alone. The three air values are also what a
// bare host::Environment holds, and the environment file tests below count on them, so a changed
// default has to be changed there too.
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

// A value may follow as the next argument or be joined with '=', as --listen and --temperature are
// here; the joined form also carries a value that starts with '-'. The hex digits of --bd-addr may
// mix cases.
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
  // Compared exactly, not within a tolerance: the parsed text must give the same double as the
  // compiler makes of the literal.
  EXPECT_EQ(o.environment.temperatureC, -12.34);
  EXPECT_EQ(o.environment.humidityPercent, 100.0);
  EXPECT_EQ(o.environment.pressurePa, 98765.43);
  // --no-sensor comes after --chip-id and must not undo it; the two are kept independently.
  EXPECT_EQ(o.chipId, 0x58);
  EXPECT_FALSE(o.sensorPresent);
  EXPECT_TRUE(o.trace);
  EXPECT_EQ(o.environmentFile, "air.txt");
  // Without a prefix the number is decimal, 96 = 6 * 16 = 0x60; after 0x or 0X it is hexadecimal
  // in either case.
  EXPECT_EQ(parse({"--chip-id", "96"}).options.chipId, 0x60);
  EXPECT_EQ(parse({"--chip-id", "0X5f"}).options.chipId, 0x5F);
}

TEST(Options, TakesDecimalNumbersAsPeopleWriteThem) {
  struct Case {
    const char* text;
    double value;
  };
  // A leading '+' is fine here, though --port refuses one. "-0" may come back as negative zero,
  // which compares equal to 0.0.
  const Case cases[] = {{"20", 20.0}, {"-5.25", -5.25}, {"+7", 7.0}, {".5", 0.5},
                        {"5.", 5.0},  {"1e1", 10.0},    {"-0", 0.0}, {"2.5E-1", 0.25}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const host::ParseResult result = parse({"--temperature", c.text});
    ASSERT_EQ(result.outcome, host::ParseOutcome::Run) << result.error;
    EXPECT_EQ(result.options.environment.temperatureC, c.value);
  }
}

TEST(Options, ListensOnTheAnyAddressesAndUnicastOnes) {
  for (const char* address : {"0.0.0.0", "::", "127.0.0.2", "192.168.1.255", "::1"}) {
    SCOPED_TRACE(address);
    const host::ParseResult result = parse({"--listen", address});
    EXPECT_EQ(result.outcome, host::ParseOutcome::Run) << result.error;
  }
}

// On real Bluetooth the channel is the node's "port", and --bd-addr names the adapter to be.
TEST(Options, ServesRfcommOnTheChannelGiven) {
  const host::ParseResult plain = parse({});
  EXPECT_EQ(plain.options.rfcommChannel, 0u);
  EXPECT_FALSE(plain.options.bdAddressGiven);
  const host::ParseResult result = parse({"--listen=rfcomm:30", "--bd-addr", "00:AA:01:00:00:00"});
  ASSERT_EQ(result.outcome, host::ParseOutcome::Run) << result.error;
  EXPECT_EQ(result.options.rfcommChannel, 30u);
  EXPECT_TRUE(result.options.bdAddressGiven);
  EXPECT_EQ(result.options.bdAddress, (std::array<uint8_t, 6>{0x00, 0xAA, 0x01, 0, 0, 0}));
  EXPECT_EQ(parse({"--listen", "rfcomm:1"}).options.rfcommChannel, 1u);
}

// --bogus alone would be an error, so the outcome must be settled at --help, before the rest is
// looked at.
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
      {{"--port", "0x1F41"}, "--port: '0x1F41' is not a port number"},
      {{"--port", " 7001"}, "--port: ' 7001' is not a port number"},
      {{"--port", "\t7001"}, "is not a port number"},
      {{"--port", "+7001"}, "is not a port number"},
      {{"--listen", "localhost"}, "--listen: 'localhost' is not an IPv4 or IPv6 address"},
      {{"--listen", "224.0.0.1"}, "'224.0.0.1' is a multicast address, which no client can"},
      {{"--listen", "239.255.255.250"}, "is a multicast address"},
      {{"--listen", "255.255.255.255"}, "'255.255.255.255' is the broadcast address"},
      {{"--listen", "ff02::1"}, "'ff02::1' is a multicast address"},
      {{"--listen", "::ffff:224.0.0.1"}, "is a multicast address"},
      {{"--bd-addr", "02:00:00:00:00"}, "is not of the form XX:XX:XX:XX:XX:XX"},
      {{"--bd-addr", "02-00-00-00-00-01"}, "is not of the form XX:XX:XX:XX:XX:XX"},
      {{"--bd-addr", "02:00:00:00:00:0G"}, "is not of the form XX:XX:XX:XX:XX:XX"},
      {{"--chip-id", "0x100"}, "--chip-id: '0x100' is not a byte"},
      {{"--chip-id", "0x"}, "--chip-id: '0x' is not a byte"},
      {{"--chip-id", "0x0x60"}, "--chip-id: '0x0x60' is not a byte such as 0x60 or 96"},
      {{"--chip-id", "0x-1"}, "--chip-id: '0x-1' is not a byte"},
      {{"--chip-id", "0x 60"}, "--chip-id: '0x 60' is not a byte"},
      {{"--chip-id", "60h"}, "--chip-id: '60h' is not a byte"},
      {{"--chip-id", "256"}, "--chip-id: '256' is not a byte"},
      {{"--temperature", "85.01"}, "outside the sensor's range -40 to 85 C"},
      {{"--humidity", "-1"}, "outside the sensor's range 0 to 100 %"},
      {{"--pressure", "1e9"}, "outside the sensor's range 30000 to 110000 Pa"},
      {{"--pressure", "29999.99"},
       "--pressure: pressure 29999.99 Pa is outside the sensor's range 30000 to 110000 Pa"},
      {{"--temperature", "85.0000001"}, "temperature 85.0000001 C is outside"},
      {{"--pressure", "1e400"}, "pressure 1e400 Pa is outside the sensor's range"},
      {{"--temperature", "1e-400"}, "--temperature: '1e-400' is out of range"},
      {{"--temperature", "0x10"}, "--temperature: '0x10' is not a number"},
      {{"--humidity", "0x1p4"}, "--humidity: '0x1p4' is not a number"},
      {{"--temperature", " 20"}, "--temperature: ' 20' is not a number"},
      {{"--temperature", "20 "}, "--temperature: '20 ' is not a number"},
      {{"--temperature", "."}, "--temperature: '.' is not a number"},
      {{"--temperature", "1e"}, "--temperature: '1e' is not a number"},
      {{"--temperature", "1..2"}, "--temperature: '1..2' is not a number"},
      {{"--temperature", ""}, "--temperature: '' is not a number"},
      {{"--pressure", "nan"}, "--pressure: 'nan' is not a number"},
      {{"--temperature", "inf"}, "--temperature: 'inf' is not a number"},
      {{"--temperature", "20C"}, "--temperature: '20C' is not a number"},
      {{"--listen", "rfcomm:0"}, "--listen: 'rfcomm:0' is not rfcomm: and a channel 1 to 30"},
      {{"--listen", "rfcomm:31"}, "is not rfcomm: and a channel 1 to 30"},
      {{"--listen", "rfcomm:"}, "is not rfcomm: and a channel"},
      {{"--listen", "rfcomm:+1"}, "is not rfcomm: and a channel"},
      {{"--listen", "rfcomm:1", "--port", "7001"}, "--port is for TCP"},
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

// Comment lines, blank lines, leading spaces and a comment after the value are all skipped.
// Humidity is not named, so it keeps what `air` held before the call.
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
    // A std::string, not a char pointer, because one case holds a NUL byte. That case gives its
    // length, 16: "temperature 2" is 13 bytes, then the NUL, '0' and the line end. Its literal is
    // split so that the '0' is not read as part of the octal escape.
    std::string text;
    const char* said;
  };
  // Lines count from 1. The last line needs its line end even when it is only a comment.
  const Case cases[] = {
      {"temperature 20\nhumidity\n", "line 2: expected a name and one number"},
      {"temperature 20 21\n", "line 1: expected a name and one number"},
      {"temperature warm\n", "line 1: 'warm' is not a number"},
      {"pressure 101325\nwind 3\n", "line 2: unknown quantity 'wind'"},
      {"humidity 101\n", "line 1: humidity 101 % is outside the sensor's range"},
      {"pressure 29999.99\n", "line 1: pressure 29999.99 Pa is outside the sensor's range"},
      {"temperature 0x10\n", "line 1: '0x10' is not a number"},
      {"temperature 1e-400\n", "line 1: '1e-400' is out of range"},
      {"temperature 20\ntemper\x01ature 20\n", "line 2: holds a byte that is not text"},
      {std::string("temperature 2\0"
                   "0\n",
                   16),
       "line 1: holds a byte that is not text"},
      // Caught half-written: each would otherwise be applied as it stands.
      {"temperature 2", "line 1: has no line end"},
      {"temperature 23.4\npressure 990", "line 2: has no line end"},
      {"temperature 23.4\n# a comment being typed", "line 2: has no line end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Fresh for each case, so the checks below start from known defaults and no case can affect
    // the next.
    host::Environment air;
    std::string error;
    EXPECT_FALSE(host::parseEnvironmentText(c.text, air, error));
    EXPECT_NE(error.find(c.said), std::string::npos) << error;
    EXPECT_EQ(air.temperatureC, 21.5);
    EXPECT_EQ(air.pressurePa, 101325.0);
  }
}

}  // namespace
