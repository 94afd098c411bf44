// orvane-monitor: polls an Orvane node and prints, logs or switches. See --help.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "config_file.h"
#include "monitor.h"
#include "option_table.h"
#include "orvane_version.h"
#include "run_nodes.h"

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
    std::fputs(usageText().c_str(), stdout);
    return kExitOk;
  }
  if (parsed.version) {
    std::printf("orvane-monitor %s\n", ORVANE_VERSION);
    return kExitOk;
  }
  Configuration configuration;
  if (parsed.configFile) {
    auto loaded = loadConfigFile(*parsed.configFile);
    if (const std::string* error = std::get_if<std::string>(&loaded)) {
      std::fprintf(stderr, "orvane-monitor: %s\n", error->c_str());
      return kExitUsage;
    }
    configuration = std::get<Configuration>(std::move(loaded));
    const size_t nodes = configuration.nodes.size();
    if (parsed.checkConfig) {
      std::printf("%s: %zu node%s, fine\n", parsed.configFile->c_str(), nodes,
                  nodes == 1 ? "" : "s");
      return kExitOk;
    }
  } else if (parsed.configuration) {
    configuration = *parsed.configuration;
  } else {
    std::fprintf(stderr, "orvane-monitor: %s (see orvane-monitor --help)\n", parsed.error.c_str());
    return kExitUsage;
  }
  int stopFd = -1;
  if (!installStopSignals(stopFd)) {
    std::perror("orvane-monitor: cannot set up signal handling");
    return kExitFailure;
  }
  return runConfiguration(configuration, Timing{}, stopFd, stdout, stderr);
}
