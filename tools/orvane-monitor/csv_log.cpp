#include "csv_log.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "format.h"

namespace orvane::monitor {
namespace {

// Another monitor holds the lock only while it checks or writes the header.
constexpr std::chrono::milliseconds kLockWait{3000};
constexpr std::chrono::milliseconds kLockRetry{5};

std::string describe(const std::string& path, int error = errno) {
  return path + ": " + std::strerror(error);
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string notRegular(const std::string& path, mode_t mode) {
  return path + ": " + kindOf(mode) + ", not a regular file (\"-\" logs to standard output)";
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {
      errno = EIO;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

// At most `length` bytes from `offset`; fewer only at the end of the file.
std::optional<std::string> readAt(int fd, off_t offset, size_t length) {
  std::string bytes(length, '\0');
  size_t got = 0;
  while (got < length) {
    const ssize_t n =
        ::pread(fd, bytes.data() + got, length - got, offset + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return bytes;
}

bool lockWithin(int fd, std::chrono::milliseconds wait) {
  const auto giveUp = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= giveUp) {
      errno = EWOULDBLOCK;
      return false;
    }
    std::this_thread::sleep_for(kLockRetry);
  }
}

// Whether a file that is not empty starts with the header.
bool hasHeader(int fd, const std::string& path, std::string& error) {
  const std::string header = kCsvHeader;
  // Only as much as the header and its line end: whatever else the file holds is not read.
  const std::optional<std::string> start = readAt(fd, 0, header.size() + 2);
  if (!start) {
    error = describe(path);
    return false;
  }
  // A file that is the header alone lost its line end with a writer that was killed.
  if (*start != header && !start->starts_with(header + "\n") &&
      !start->starts_with(header + "\r\n")) {
    error = path + ": not a log of this program (its first line is not \"" + header + "\")";
    return false;
  }
  return true;
}

// With the file locked: a new file gets the header, an old one must have it, and a row left
// without its line end (a writer that was killed) must not swallow the next one.
bool prepare(int fd, const std::string& path, std::string& error) {
  const std::string header = kCsvHeader;
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = describe(path);
    return false;
  }
  if (status.st_size == 0) {
    if (!writeAll(fd, header + "\n")) {
      error = describe(path);
      return false;
    }
    return true;
  }
  if (!hasHeader(fd, path, error)) return false;
  const std::optional<std::string> last = readAt(fd, status.st_size - 1, 1);
  if (!last) {
    error = describe(path);
    return false;
  }
  if (*last != "\n" && !writeAll(fd, "\n")) {
    error = describe(path);
    return false;
  }
  return true;
}

}  // namespace

std::optional<CsvLog> CsvLog::open(const std::string& path, std::string& error) {
  // Looked at before it is opened: opening a device or a FIFO can block or have effects.
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    error = notRegular(path, status.st_mode);
    return std::nullopt;
  }
  const int fd =
      ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
  if (fd < 0) {
    error = describe(path);
    return std::nullopt;
  }
  const auto refuse = [&](std::string why) -> std::optional<CsvLog> {
    error = std::move(why);
    ::close(fd);
    return std::nullopt;
  };
  // Whatever it was swapped for between the look and the open.
  if (::fstat(fd, &status) != 0) return refuse(describe(path));
  if (!S_ISREG(status.st_mode)) return refuse(notRegular(path, status.st_mode));
  if (!lockWithin(fd, kLockWait)) {
    return refuse(errno == EWOULDBLOCK ? path + ": locked by another program" : describe(path));
  }
  std::string why;
  const bool ready = prepare(fd, path, why);
  ::flock(fd, LOCK_UN);
  if (!ready) return refuse(why);
  return CsvLog(fd, path);
}

std::optional<std::string> CsvLog::check(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno != ENOENT) return describe(path);
    // Made by the run: its directory must take a new file.
    const size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "."
                                  : slash == 0               ? "/"
                                                             : path.substr(0, slash);
    if (::access(directory.c_str(), W_OK | X_OK) != 0) {
      return path + ": cannot be made in " + directory + ": " + std::strerror(errno);
    }
    return std::nullopt;
  }
  if (!S_ISREG(status.st_mode)) return notRegular(path, status.st_mode);
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return describe(path);
  std::string error;
  if (::fstat(fd, &status) != 0) {
    error = describe(path);
  } else if (!S_ISREG(status.st_mode)) {
    error = notRegular(path, status.st_mode);
  } else if (status.st_size > 0) {
    hasHeader(fd, path, error);
  }
  ::close(fd);
  if (error.empty()) return std::nullopt;
  return error;
}

CsvLog::CsvLog(CsvLog&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

CsvLog& CsvLog::operator=(CsvLog&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

CsvLog::~CsvLog() {
  if (fd_ >= 0) ::close(fd_);
}

// One write per row: with O_APPEND, rows of several monitors never interleave.
bool CsvLog::append(const std::string& row, std::string& error) {
  if (!writeAll(fd_, row + "\n")) {
    error = describe(path_);
    return false;
  }
  return true;
}

bool CsvLog::close(std::string& error) {
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) {
    error = describe(path_);
    return false;
  }
  return true;
}

}  // namespace orvane::monitor
