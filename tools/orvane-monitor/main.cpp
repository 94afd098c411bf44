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
#include "start_checks.h"
#include "updater/update_command.h"

namespace {

int stopWriteFd = -1;
int reloadWriteFd = -1;

// Only a write is safe here; the run loop watches the other ends of the pipes.
void requestStop(int) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(stopWriteFd, &byte, 1);
}

void requestReload(int) {
  const char byte = 0;
  [[maybe_unused]] const ssize_t ignored = ::write(reloadWriteFd, &byte, 1);
}

bool watchedPipe(int& readFd, int& writeFd) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  readFd = fds[0];
  writeFd = fds[1];
  return true;
}

bool installSignals(int& stopReadFd, int& reloadReadFd) {
  if (!watchedPipe(stopReadFd, stopWriteFd) || !watchedPipe(reloadReadFd, reloadWriteFd)) {
    return false;
  }
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = requestStop;
  for (int signal : {SIGINT, SIGTERM}) {
    if (::sigaction(signal, &action, nullptr) != 0) return false;
  }
  // What logrotate and `systemctl reload` send: the config is read again, the run goes on.
  action.sa_handler = requestReload;
  if (::sigaction(SIGHUP, &action, nullptr) != 0) return false;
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
    if (parsed.removeFromBroker) {
      if (!configuration.broker) {
        std::fprintf(stderr, "orvane-monitor: --ha-remove: %s has no mqtt section\n",
                     parsed.configFile->c_str());
        return kExitUsage;
      }
      for (NodeSetup& node : configuration.nodes) node.run.removeFromBroker = true;
    }
  } else if (parsed.configuration) {
    configuration = *parsed.configuration;
  } else {
    std::fprintf(stderr, "orvane-monitor: %s (see orvane-monitor --help)\n", parsed.error.c_str());
    return kExitUsage;
  }
  // The run refuses what --check-config refuses, and nothing else, at the start.
  if (const std::optional<std::string> error = checkStart(configuration)) {
    const std::string where = parsed.configFile ? *parsed.configFile + ": " : "";
    std::fprintf(stderr, "orvane-monitor: %s%s\n", where.c_str(), error->c_str());
    return kExitUsage;
  }
  if (parsed.checkConfig) {
    const size_t nodes = configuration.nodes.size();
    std::printf("%s: %zu node%s, fine\n", parsed.configFile->c_str(), nodes, nodes == 1 ? "" : "s");
    return kExitOk;
  }
  Reloading reloading;
  int stopFd = -1;
  if (!installSignals(stopFd, reloading.fd)) {
    std::perror("orvane-monitor: cannot set up signal handling");
    return kExitFailure;
  }
  if (configuration.nodes.size() == 1 && configuration.nodes.front().run.updateFile) {
    return runUpdate(configuration.nodes.front(), UpdateTiming{}, stopFd);
  }
  if (parsed.configFile) {
    reloading.load = [path = *parsed.configFile]() { return loadConfigFile(path); };
  }
  return runConfiguration(configuration, Timing{}, stopFd, stdout, stderr, reloading);
}
