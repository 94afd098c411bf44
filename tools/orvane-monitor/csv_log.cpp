#include "csv_log.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "format.h"

namespace orvane::monitor {
namespace {

std::string describe(const std::string& path) {
  return path + ": " + std::strerror(errno);
}

}  // namespace

std::optional<CsvLog> CsvLog::open(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "a+");
  if (!file) {
    error = describe(path);
    return std::nullopt;
  }
  const std::string header = kCsvHeader;
  std::string firstLine;
  std::rewind(file);
  for (int c; (c = std::fgetc(file)) != EOF && c != '\n';) firstLine += static_cast<char>(c);
  if (std::ferror(file)) {
    error = describe(path);
    std::fclose(file);
    return std::nullopt;
  }
  if (firstLine.empty() && std::feof(file)) {
    if (std::fputs((header + "\n").c_str(), file) == EOF || std::fflush(file) != 0) {
      error = describe(path);
      std::fclose(file);
      return std::nullopt;
    }
  } else if (firstLine != header && firstLine != header + "\r") {
    error = path + " is not a log of this program (its first line is not \"" + header + "\")";
    std::fclose(file);
    return std::nullopt;
  }
  // A row left without its line end (a writer that was killed) must not swallow the next one.
  // (A stream open for update needs a seek between reading and writing.)
  const bool endsInLineEnd = std::fseek(file, -1, SEEK_END) != 0 || std::fgetc(file) == '\n';
  std::fseek(file, 0, SEEK_END);
  if (!endsInLineEnd) {
    if (std::fputc('\n', file) == EOF || std::fflush(file) != 0) {
      error = describe(path);
      std::fclose(file);
      return std::nullopt;
    }
  }
  return CsvLog(file, path);
}

CsvLog::CsvLog(CsvLog&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

CsvLog& CsvLog::operator=(CsvLog&& other) noexcept {
  if (this != &other) {
    if (file_) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

CsvLog::~CsvLog() {
  if (file_) std::fclose(file_);
}

bool CsvLog::append(const std::string& row, std::string& error) {
  if (std::fputs((row + "\n").c_str(), file_) == EOF || std::fflush(file_) != 0) {
    error = describe(path_);
    return false;
  }
  return true;
}

bool CsvLog::close(std::string& error) {
  std::FILE* file = std::exchange(file_, nullptr);
  if (file && std::fclose(file) != 0) {
    error = describe(path_);
    return false;
  }
  return true;
}

}  // namespace orvane::monitor
