// The --csv file: appended to, never overwritten, and every row written as it comes so that an
// interrupted run loses nothing it printed.
#pragma once

#include <optional>
#include <string>

namespace orvane::monitor {

class CsvLog {
 public:
  // Opens FILE for appending. Only a regular file is taken: a new or empty one gets the header,
  // an existing one must start with the same header, so rows never land under another
  // program's columns. Several monitors may log to one file: the header check holds a lock on
  // it, and each row is one append.
  static std::optional<CsvLog> open(const std::string& path, std::string& error);
  // Whether `open` would take FILE, without making or changing it (a config is checked by
  // an admin, before the service's own user makes its logs). An error line when not.
  static std::optional<std::string> check(const std::string& path);

  CsvLog(CsvLog&& other) noexcept;
  CsvLog& operator=(CsvLog&& other) noexcept;
  CsvLog(const CsvLog&) = delete;
  CsvLog& operator=(const CsvLog&) = delete;
  ~CsvLog();

  bool append(const std::string& row, std::string& error);
  bool close(std::string& error);

 private:
  CsvLog(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

}  // namespace orvane::monitor
