#include "environment_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "board.h"
#include "event_loop.h"
#include "options.h"
#include "standard_error.h"
#include "stop_signals.h"

namespace host {
namespace {

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Text a person wrote: no NUL or other control bytes but tab and line ends.
bool isText(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 || c == '\t' || c == '\n' || c == '\r';
}

// Has no descriptor to watch (-1). A pending reload shows up as a deadline of 0, which is due at
// once; otherwise the source gives no deadline.
class ReloadSource final : public EventSource {
 public:
  Interest interest(uint64_t /*nowUs*/) override {
    return {-1, 0, reloadRequested() ? 0 : kNoDeadline};
  }
  void ready(short /*revents*/) override {
    if (!takeReloadRequest()) return;
    std::string error;
    // A bad file during a run is only reported, since the node can go on with the air it has.
    if (!loadEnvironmentFile(error)) {
      standard_error::writeLine(programName() + ": " + error + "; the air stays as it was");
    }
  }
};

ReloadSource reloadSource;

}  // namespace

bool readEnvironmentFile(const std::string& path, std::string& text, std::string& error) {
  const std::string name = "environment file " + path;
  // O_NONBLOCK: opening a FIFO nobody writes to would otherwise wait for a writer.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    error = name + " cannot be read: " + std::strerror(errno);
    return false;
  }
  // Checked on the open descriptor, not the path, so the file examined is the one read even if
  // another is renamed over it meanwhile.
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = name + " is " + kindOf(info.st_mode) + ", not a regular file";
    close(fd);
    return false;
  }
  if (info.st_size > static_cast<off_t>(kMaxEnvironmentFileBytes)) {
    error = name + " is larger than " + std::to_string(kMaxEnvironmentFileBytes) + " bytes";
    close(fd);
    return false;
  }
  // One byte more than the limit, so a file that grew since fstat() is caught too.
  char buffer[kMaxEnvironmentFileBytes + 1];
  size_t length = 0;
  // A read may return fewer bytes than asked for or be interrupted by a signal, so it repeats
  // until end of file or a full buffer.
  while (length < sizeof buffer) {
    const ssize_t n = read(fd, buffer + length, sizeof buffer - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = name + " cannot be read: " + std::strerror(errno);
      close(fd);
      return false;
    }
    if (n == 0) break;
    length += static_cast<size_t>(n);
  }
  close(fd);
  if (length > kMaxEnvironmentFileBytes) {
    error = name + " is larger than " + std::to_string(kMaxEnvironmentFileBytes) + " bytes";
    return false;
  }
  // The explicit length keeps any NUL byte in the text, where parseEnvironmentText() can refuse
  // it.
  text.assign(buffer, length);
  return true;
}

bool parseEnvironmentText(const std::string& text, Environment& environment, std::string& error) {
  // A file that does not end its last line may be one caught while it is being written
  // ("temperature 2" of "temperature 23.4"): what it holds so far is not what its writer means.
  if (!text.empty() && text.back() != '\n') {
    const auto lineCount = 1 + std::count(text.begin(), text.end(), '\n');
    error = "line " + std::to_string(lineCount) +
            ": has no line end, so the file may be half-written (write it whole elsewhere, then "
            "rename it over this one)";
    return false;
  }
  // Changes go to a copy, so an error on a later line does not leave the earlier ones applied.
  // Values the file does not name stay as they were.
  Environment updated = environment;
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const std::string where = "line " + std::to_string(number) + ": ";
    for (char c : line) {
      if (!isText(c)) {
        error = where + "holds a byte that is not text";
        return false;
      }
    }
    // Cut after the byte check, so a control byte inside a comment is refused too.
    if (const size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string name;
    std::string value;
    std::string extra;
    // Blank and comment-only lines are skipped but still counted, which keeps reported line
    // numbers true to the file. The '\r' of a CRLF line counts as white space here.
    if (!(words >> name)) continue;
    // 'temperature' alone and 'temperature 23.4 C' both fail, the first for want of a value, the
    // second for the extra word.
    if (!(words >> value) || (words >> extra)) {
      error = where + "expected a name and one number, such as 'temperature 23.4'";
      return false;
    }
    std::string problem;
    if (!setEnvironmentValue(updated, name, value, problem)) {
      error = where + problem;
      return false;
    }
  }
  environment = updated;
  return true;
}

bool loadEnvironmentFile(std::string& error) {
  const std::string& path = boardOptions().environmentFile;
  std::string text;
  if (!readEnvironmentFile(path, text, error)) return false;
  BoardDevices& devices = boardDevices();
  Environment environment = devices.environment().value_or(boardOptions().environment);
  std::string problem;
  if (!parseEnvironmentText(text, environment, problem)) {
    error = "environment file " + path + ", " + problem;
    return false;
  }
  devices.setEnvironment(environment);
  char line[128];
  std::snprintf(line, sizeof line, "bme280: environment %g C, %g %%, %g Pa",
                environment.temperatureC, environment.humidityPercent, environment.pressurePa);
  trace(line);
  return true;
}

void watchEnvironmentFile() {
  // The source is a file-level object, so it outlives this call.
  addEventSource(reloadSource);
}

}  // namespace host
