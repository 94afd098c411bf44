// The --csv file: appended to, never overwritten, and flushed after every row so that an
// interrupted run loses nothing it printed.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace orvane::monitor {

class CsvLog {
 public:
  // Opens FILE for appending. A new or empty file gets the header; an existing one must start
  // with the same header, so rows never land under another program's columns.
  static std::optional<CsvLog> open(const std::string& path, std::string& error);

  CsvLog(CsvLog&& other) noexcept;
  CsvLog& operator=(CsvLog&& other) noexcept;
  CsvLog(const CsvLog&) = delete;
  CsvLog& operator=(const CsvLog&) = delete;
  ~CsvLog();

  bool append(const std::string& row, std::string& error);
  bool close(std::string& error);

 private:
  CsvLog(std::FILE* file, std::string path) : file_(file), path_(std::move(path)) {}
  std::FILE* file_;
  std::string path_;
};

}  // namespace orvane::monitor
