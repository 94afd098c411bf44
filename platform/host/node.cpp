#include "node.h"

#include <Arduino.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "board.h"
#include "environment_file.h"
#include "options.h"
#include "orvane_version.h"
#include "standard_error.h"
#include "standard_output_console.h"
#include "stop_signals.h"

namespace host {
namespace {

constexpr uint32_t kLastLinesMs = 100;

std::string baseName(const char* path) {
  const std::string text = path != nullptr ? path : "orvane";
  const size_t slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// A node started with standard input, output or error closed would hand that descriptor to
// its first socket, and the console would then write into the link. /dev/null keeps them
// taken.
void keepStandardDescriptorsTaken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      close(opened);
    }
  }
}

}  // namespace

int runNode(int argc, char** argv, BoardDevices& devices) {
  keepStandardDescriptorsTaken();
  const std::string program = baseName(argc > 0 ? argv[0] : nullptr);
  const ParseResult parsed = parseOptions(argc, argv);
  switch (parsed.outcome) {
    case ParseOutcome::Help:
      std::fputs(usage(program).c_str(), stdout);
      return 0;
    case ParseOutcome::Version:
      std::printf("%s %s\n", program.c_str(), ORVANE_VERSION);
      return 0;
    case ParseOutcome::Error:
      standard_error::writeLine(program + ": " + parsed.error);
      standard_error::flush(standard_error::kGiveUpMs);
      return 2;
    case ParseOutcome::Run:
      break;
  }

  watchSignals();
  standard_error::watch();
  startBoard(parsed.options, {&standardOutputConsole(), nullptr}, program, devices);
  if (!parsed.options.environmentFile.empty()) {
    std::string error;
    if (!loadEnvironmentFile(error)) failStart(error);
    watchEnvironmentFile();
  }

  setup();
  while (boardRunning()) loop();
  // What standard error still owes its reader goes out if it can, without holding the stop.
  standard_error::flush(kLastLinesMs);
  return 0;
}

}  // namespace host
