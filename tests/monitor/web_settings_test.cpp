// The page's settings from the command line and the config file, and the checks every request
// passes: the Host it names, its credential, and a switch's origin.
#include "web/web_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "command_line.h"
#include "config_file.h"
#include "web/http_guard.h"

namespace orvane::monitor {
namespace {

ParsedCommandLine parse(std::initializer_list<std::string_view> list) {
  return parseCommandLine(std::vector<std::string_view>(list));
}

TEST(WebOptions, ListensOnLoopbackWithoutAToken) {
  const ParsedCommandLine parsed =
      parse({"tcp://127.0.0.1:7001", "--http", "127.0.0.1:8080", "--http-history", "50",
             "--http-read-only", "--http-name", "orvane.home"});
  ASSERT_TRUE(parsed.configuration) << parsed.error;
  ASSERT_TRUE(parsed.configuration->web);
  const WebSettings& web = *parsed.configuration->web;
  EXPECT_EQ(web.host, "127.0.0.1");
  EXPECT_EQ(web.port, 8080u);
  EXPECT_EQ(web.history, 50u);
  EXPECT_TRUE(web.readOnly);
  EXPECT_EQ(web.names, std::vector<std::string>{"orvane.home"});
  EXPECT_FALSE(parse({"tcp://127.0.0.1:7001"}).configuration->web);
}

TEST(WebOptions, RefusesWhatCannotWorkInOneLine) {
  const struct {
    std::vector<std::string_view> words;
    const char* error;
  } cases[] = {
      {{"--http", "0.0.0.0:8080"}, "give a token in a file"},
      {{"--http", "192.168.1.5:8080"}, "give a token in a file"},
      {{"--http", "[::]:8080"}, "give a token in a file"},
      {{"--http", "8080"}, "--http: ADDRESS:PORT with the address as numbers"},
      {{"--http", "localhost:8080"}, "--http: ADDRESS:PORT"},
      {{"--http", "127.0.0.1:65536"}, "--http: ADDRESS:PORT"},
      {{"--http", "127.0.0.1:http"}, "--http: ADDRESS:PORT"},
      {{"--http", "::1:8080"}, "--http: ADDRESS:PORT"},
      {{"--http", "127.0.0.1:8080", "--http-history", "0"}, "1 to 100000 readings"},
      {{"--http", "127.0.0.1:8080", "--http-history", "100001"}, "1 to 100000 readings"},
      {{"--http", "127.0.0.1:8080", "--http-name", "evil.com:80"}, "without a port"},
      {{"--http-read-only"}, "need an address to listen on (--http ADDRESS:PORT)"},
      {{"--http", "127.0.0.1:1", "--http", "127.0.0.1:2"}, "--http given twice"},
      {{"--http", ""}, "--http: ADDRESS:PORT"},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> words = {"tcp://127.0.0.1:7001"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    const ParsedCommandLine parsed = parseCommandLine(words);
    EXPECT_FALSE(parsed.configuration) << c.words.front() << " " << c.words.back();
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << parsed.error;
  }
  // Elsewhere than the loopback only with a token.
  EXPECT_TRUE(parse({"tcp://127.0.0.1:7001", "--http", "[::]:8080", "--http-token-file", "t"})
                  .configuration);
}

TEST(WebOptions, ComeFromTheConfigFilesHttpSection) {
  const std::string text = R"(http:
  listen: 0.0.0.0:8080
  token_file: /etc/orvane-monitor/http-token
  history: 100
  read_only: true
  names: orvane.home, orvane.lan
nodes:
  - id: a
    link: tcp://127.0.0.1:7001
  - id: b
    link: tcp://127.0.0.1:7002
)";
  auto parsed = parseConfig(text, "m.yaml");
  ASSERT_TRUE(std::holds_alternative<Configuration>(parsed)) << std::get<std::string>(parsed);
  const std::optional<WebSettings>& web = std::get<Configuration>(parsed).web;
  ASSERT_TRUE(web);
  EXPECT_EQ(web->port, 8080u);
  EXPECT_EQ(web->tokenFile, "/etc/orvane-monitor/http-token");
  EXPECT_EQ(web->history, 100u);
  EXPECT_TRUE(web->readOnly);
  EXPECT_EQ(web->names, (std::vector<std::string>{"orvane.home", "orvane.lan"}));
  const struct {
    const char* http;
    const char* error;
  } cases[] = {
      {"http:\n  listen: 0.0.0.0:8080\n", "m.yaml:2: http: the page on 0.0.0.0 can be reached"},
      {"http:\n  port: 8080\n", "m.yaml:2: unknown key 'port' in http"},
      {"http:\n  history: 5\n", "m.yaml:2: http has no listen"},
      {"http:\n  listen: 127.0.0.1:1\n  read_only: yes\n",
       "http.read_only: true or false, not 'yes'"},
  };
  for (const auto& c : cases) {
    auto refused =
        parseConfig(std::string(c.http) + "nodes:\n  - id: a\n    link: /dev/x\n", "m.yaml");
    ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << c.http;
    EXPECT_NE(std::get<std::string>(refused).find(c.error), std::string::npos)
        << std::get<std::string>(refused);
  }
}

TEST(WebToken, IsReadFromAPrivateFileOnly) {
  const std::string path = ::testing::TempDir() + "web-token-test";
  const struct {
    const char* content;
    mode_t mode;
    const char* error;  // nullptr: taken
  } cases[] = {
      {"0123456789abcdef0123\n", 0600, nullptr},
      {"0123456789abcdef0123\n", 0644, "can be read by every user"},
      {"short\n", 0600, "shorter than 16"},
      {"\n", 0600, "shorter than 16"},
      {"0123456789 abcdef0123\n", 0600, "no printable ASCII"},
  };
  for (const auto& c : cases) {
    std::remove(path.c_str());
    std::ofstream(path) << c.content;
    ::chmod(path.c_str(), c.mode);
    WebSettings settings;
    settings.tokenFile = path;
    const std::optional<std::string> error = readWebToken(settings);
    if (!c.error) {
      EXPECT_EQ(error, std::nullopt) << *error;
      EXPECT_EQ(settings.token, "0123456789abcdef0123");
    } else {
      ASSERT_TRUE(error) << c.content;
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    }
  }
  WebSettings missing;
  missing.tokenFile = path + ".none";
  EXPECT_TRUE(readWebToken(missing));
  WebSettings directory;
  directory.tokenFile = ::testing::TempDir();
  EXPECT_TRUE(readWebToken(directory));
  std::remove(path.c_str());
}

TEST(HttpGuard, AnswersOnlyItsOwnNamesWithItsPort) {
  WebSettings settings;
  settings.host = "127.0.0.1";
  settings.port = 8080;
  settings.names = {"Orvane.Home"};
  const std::set<std::string> hosts = answeredHosts(settings);
  const struct {
    const char* host;
    bool allowed;
  } cases[] = {
      {"127.0.0.1:8080", true},       {"localhost:8080", true},       {"LOCALHOST:8080", true},
      {"[::1]:8080", true},           {"orvane.home:8080", true},     {"evil.example:8080", false},
      {"127.0.0.1:8081", false},      {"127.0.0.1", false},           {"", false},
      {"localhost.evil:8080", false}, {"127.0.0.1:8080.evil", false},
  };
  for (const auto& c : cases) EXPECT_EQ(hostAllowed(hosts, c.host, 8080), c.allowed) << c.host;
  settings.port = 80;
  EXPECT_TRUE(hostAllowed(answeredHosts(settings), "localhost", 80));
}

TEST(HttpGuard, ASwitchComesFromThePagesOwnOriginOrNone) {
  EXPECT_TRUE(originAllowed(std::nullopt, "127.0.0.1:8080"));
  EXPECT_TRUE(originAllowed("http://127.0.0.1:8080", "127.0.0.1:8080"));
  EXPECT_FALSE(originAllowed("http://evil.example", "127.0.0.1:8080"));
  EXPECT_FALSE(originAllowed("null", "127.0.0.1:8080"));
  EXPECT_FALSE(originAllowed("", "127.0.0.1:8080"));
  EXPECT_FALSE(originAllowed("https://127.0.0.1:8080", "127.0.0.1:8080"));
  EXPECT_FALSE(originAllowed("http://127.0.0.1:8080.evil", "127.0.0.1:8080"));
}

TEST(HttpGuard, TakesTheWholeTokenAndNothingLess) {
  const std::string token = "0123456789abcdef";
  const struct {
    std::optional<std::string> header;
    bool allowed;
  } cases[] = {
      {"Bearer 0123456789abcdef", true},
      {"bearer 0123456789abcdef", true},
      {"Basic dXNlcjowMTIzNDU2Nzg5YWJjZGVm", true},  // user:0123456789abcdef
      {"Basic OjAxMjM0NTY3ODlhYmNkZWY=", true},      // :0123456789abcdef
      {std::nullopt, false},
      {"", false},
      {"Bearer", false},
      {"Bearer ", false},
      {"Bearer 0123456789abcde", false},
      {"Bearer 0123456789abcdef0", false},
      {"Bearer  0123456789abcdef", false},
      {"Basic ", false},
      {"Basic dXNlcg==", false},                      // user, no password
      {"Basic dXNlcjowMTIzNDU2Nzg5YWJjZGU=", false},  // user:0123456789abcde
      {"Basic !!!!", false},
      {"0123456789abcdef", false},
      {"Token 0123456789abcdef", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(authorized(c.header, token), c.allowed) << c.header.value_or("(none)");
  }
  // Without a token (the loopback), nothing is asked for.
  EXPECT_TRUE(authorized(std::nullopt, ""));
  EXPECT_EQ(randomToken().size(), 32u);
  EXPECT_NE(randomToken(), randomToken());
}

}  // namespace
}  // namespace orvane::monitor
