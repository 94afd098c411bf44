#include "csv_history.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <ctime>
#include <string_view>

#include "node_protocol.h"

namespace orvane::monitor {
namespace {

// A row is at most this long ("2026-12-21T09:30:00.250Z,-12.3,100.0,101325.0,1,0,1").
constexpr size_t kLongestRow = 96;

std::optional<EpochMs> parseIsoTime(std::string_view text) {
  // 2026-12-21T09:30:00.250Z, as the log writes it.
  if (text.size() != 24 || text[4] != '-' || text[10] != 'T' || text[19] != '.' ||
      text[23] != 'Z') {
    return std::nullopt;
  }
  std::tm tm{};
  int ms = 0;
  const std::string copy(text);
  if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &tm.tm_year, &tm.tm_mon,
                  &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &ms) != 7) {
    return std::nullopt;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const time_t seconds = ::timegm(&tm);
  if (seconds < 0) return std::nullopt;
  return static_cast<EpochMs>(seconds) * 1000 + ms;
}

// The log writes a number with the decimals the record carried, and a quantity the node's text
// ran on and lost digits of (cut) with fewer than its field's: that is all the log keeps of the
// mark, and the value is as unknown after a restart as it was when it came.
namespace fixed = protocol::fixed_fields;
namespace run_together = protocol::numbers_run_together;
static_assert(fixed::kTemperature.decimals == run_together::kTemperature.decimals &&
                  fixed::kHumidity.decimals == run_together::kHumidity.decimals,
              "a cut temperature or humidity is told by its decimals whatever the layout");
// Pressure is never cut in either layout (see decodeRecord), whatever decimals it carries.
constexpr std::optional<unsigned> kNoCut = std::nullopt;

std::optional<double> cell(std::string_view text, std::optional<unsigned> decimals, bool& bad) {
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    bad = true;
    return std::nullopt;
  }
  if (decimals) {
    const size_t point = text.find('.');
    const size_t written = point == std::string_view::npos ? 0 : text.size() - point - 1;
    if (written < *decimals) return std::nullopt;
  }
  return value;
}

}  // namespace

std::vector<HistoryPoint> readCsvHistory(const std::string& path, size_t count) {
  std::vector<HistoryPoint> points;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return points;
  struct stat status {};
  std::string text;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    const off_t want = static_cast<off_t>(count * kLongestRow);
    const off_t from = status.st_size > want ? status.st_size - want : 0;
    text.resize(static_cast<size_t>(status.st_size - from));
    const ssize_t got = ::pread(fd, text.data(), text.size(), from);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    // Cut into a row: the part before the first line end is no whole row.
    if (from > 0)
      text.erase(0, text.find('\n') == std::string::npos ? text.size() : text.find('\n') + 1);
  }
  ::close(fd);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;  // a row still being written
    std::string_view row(text.data() + start, end - start);
    start = end + 1;
    std::vector<std::string_view> cells;
    size_t from = 0;
    for (;;) {
      const size_t comma = row.find(',', from);
      cells.push_back(row.substr(from, comma == std::string_view::npos ? row.npos : comma - from));
      if (comma == std::string_view::npos) break;
      from = comma + 1;
    }
    if (cells.size() != 7) continue;  // the header, or a row of something else
    const std::optional<EpochMs> time = parseIsoTime(cells[0]);
    if (!time) continue;
    bool bad = false;
    HistoryPoint point{*time, cell(cells[1], fixed::kTemperature.decimals, bad),
                       cell(cells[2], fixed::kHumidity.decimals, bad), cell(cells[3], kNoCut, bad)};
    if (!bad) points.push_back(point);
  }
  if (points.size() > count) {
    points.erase(points.begin(), points.end() - static_cast<std::ptrdiff_t>(count));
  }
  return points;
}

}  // namespace orvane::monitor
