#include "updater/update_command.h"

#include <cstdio>

namespace orvane::monitor {

int runUpdate(const NodeSetup& setup, const UpdateTiming& timing, int stopFd) {
  const std::string& path = *setup.run.updateFile;
  auto read = readUpdateFile(path);
  if (const std::string* fault = std::get_if<std::string>(&read)) {
    std::fprintf(stderr, "orvane-monitor: %s: %s\n", path.c_str(), fault->c_str());
    return kUpdateBadFile;
  }
  const UpdateOutput output{
      [](const std::string& line) {
        std::fprintf(stderr, "orvane-monitor: %s\n", line.c_str());
        std::fflush(stderr);
      },
      [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      },
  };
  return sendUpdate(setup.node, std::get<UpdateFile>(read), timing, stopFd, output);
}

}  // namespace orvane::monitor
