// orvane-monitor: polls an Orvane node and prints, logs or switches. See --help.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "config_file.h"
#include "monitor.h"
#include "options.h"
#include "orvane_version.h"
#include "run_nodes.h"
#include "web/web_front.h"

namespace {

int stopWriteFd = -1;

// Only a write is safe here; the run loop watches the other end of the pipe.
void requestStop(int) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(stopWriteFd, &byte, 1);
}

bool installStopSignals(int& stopReadFd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  stopReadFd = fds[0];
  stopWriteFd = fds[1];
  struct sigaction action {};
  action.sa_handler = requestStop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    if (::sigaction(signal, &action, nullptr) != 0) return false;
  }
  // A vanished peer or reader shows as an error from the write instead.
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orvane::monitor;
  const std::vector<std::string_view> arguments(argv + 1, argv + argc);
  const ParsedCommandLine parsed = parseCommandLine(arguments);
  // The options hold their own copies; what ps shows should not carry a password.
  for (int i = 1; i < argc; ++i) hideUrlPassword(argv[i]);
  if (parsed.help) {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (parsed.version) {
    std::printf("orvane-monitor %s\n", ORVANE_VERSION);
    return kExitOk;
  }
  std::vector<Options> nodes;
  if (parsed.configFile) {
    auto loaded = loadConfigFile(*parsed.configFile);
    if (const std::string* error = std::get_if<std::string>(&loaded)) {
      std::fprintf(stderr, "orvane-monitor: %s\n", error->c_str());
      return kExitUsage;
    }
    nodes = std::get<std::vector<Options>>(std::move(loaded));
    if (parsed.checkConfig) {
      std::printf("%s: %zu node%s, fine\n", parsed.configFile->c_str(), nodes.size(),
                  nodes.size() == 1 ? "" : "s");
      return kExitOk;
    }
  } else if (!parsed.options) {
    std::fprintf(stderr, "orvane-monitor: %s (see orvane-monitor --help)\n", parsed.error.c_str());
    return kExitUsage;
  }
  int stopFd = -1;
  if (!installStopSignals(stopFd)) {
    std::perror("orvane-monitor: cannot set up signal handling");
    return kExitFailure;
  }
  if (!parsed.configFile) nodes.push_back(*parsed.options);
  // The page serves every node; it listens before any node is polled.
  std::unique_ptr<WebFront> web;
  if (const std::optional<WebSettings>& settings = nodes.front().web) {
    auto started = WebFront::start(*settings, nodes);
    if (const std::string* error = std::get_if<std::string>(&started)) {
      std::fprintf(stderr, "orvane-monitor: cannot serve the page: %s\n", error->c_str());
      return kExitUsage;
    }
    web = std::move(std::get<std::unique_ptr<WebFront>>(started));
    std::fprintf(stderr, "orvane-monitor: page and metrics on %s\n", web->url().c_str());
  }
  const auto attach = [&](size_t node) {
    return web ? web->sinksFor(node) : std::vector<AttachedSink>{};
  };
  if (parsed.configFile) return runNodes(nodes, Timing{}, stopFd, stdout, stderr, attach);
  return runMonitor(nodes.front(), Timing{}, stopFd, stdout, stderr, "", attach(0));
}
