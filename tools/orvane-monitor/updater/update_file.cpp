#include "updater/update_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "update/update_file.h"
#include "updater/update_bytes.h"

namespace orvane::monitor {
namespace {

// The largest flash an RP2040 addresses is 16 MiB; no slot of it holds more than this, so a
// larger size is a broken file, not a large image.
constexpr uint32_t kLargestImage = 16u * 1024 * 1024;
constexpr size_t kLargestFile =
    update::kUpdateFilePreambleSize +
    update::kMaxUpdateFileEntries * (update::kImageHeaderSize + kLargestImage);

std::string layoutFault(update::UpdateFileError error, size_t size) {
  switch (error) {
    case update::UpdateFileError::None:
      break;
    case update::UpdateFileError::BadMagic:
      return "not an update file (it does not start with ORVUPDT1)";
    case update::UpdateFileError::BadEntryCount:
      return "not an update file of this program's (its entry count is not 1 to " +
             std::to_string(update::kMaxUpdateFileEntries) + ")";
    case update::UpdateFileError::Truncated:
      return "cut short: its " + std::to_string(size) + " bytes end inside an entry";
    case update::UpdateFileError::BadHeader:
      return "an entry's header does not start with ORVIMAGE";
    case update::UpdateFileError::TrailingBytes:
      return "has bytes after its last entry";
  }
  return "unreadable";
}

}  // namespace

std::variant<UpdateFile, std::string> parseUpdateFile(std::string_view bytes) {
  const update::UpdateFileParse parsed = update::parseUpdateFile(asBytes(bytes));
  if (parsed.error != update::UpdateFileError::None) return layoutFault(parsed.error, bytes.size());
  UpdateFile file;
  for (uint32_t i = 0; i < parsed.entryCount; ++i) {
    const update::UpdateFileEntry& entry = parsed.entries[i];
    const std::string which = "entry " + std::to_string(i + 1) + "'s header";
    if (entry.header.format != update::kImageFormat) {
      return which + " is of format " + std::to_string(entry.header.format) +
             ", this program sends format " + std::to_string(update::kImageFormat);
    }
    if (entry.header.imageSize == 0 || entry.header.imageSize > kLargestImage) {
      return which + " gives an image size of " + std::to_string(entry.header.imageSize) +
             " bytes, not 1 to " + std::to_string(kLargestImage);
    }
    if (entryForSlot(file, entry.header.slotOffset)) {
      return "two entries for the slot at " + hexOffset(entry.header.slotOffset);
    }
    file.entries.push_back(UpdateEntry{entry.header, std::string(asText(entry.headerBytes)),
                                       std::string(asText(entry.image))});
  }
  return file;
}

std::variant<UpdateFile, std::string> readUpdateFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::string(std::strerror(errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return std::string("not a regular file");
  }
  if (static_cast<unsigned long long>(info.st_size) > kLargestFile) {
    ::close(fd);
    return "too large for an update file (" + std::to_string(info.st_size) + " bytes)";
  }
  // Read to the size it had, and one byte more to see that it did not grow meanwhile.
  std::string bytes(static_cast<size_t>(info.st_size) + 1, '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::string error = std::strerror(errno);
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  if (got > static_cast<size_t>(info.st_size)) return std::string("changed while being read");
  bytes.resize(got);
  return parseUpdateFile(bytes);
}

const UpdateEntry* entryForSlot(const UpdateFile& file, uint32_t slotOffset) {
  for (const UpdateEntry& entry : file.entries) {
    if (entry.header.slotOffset == slotOffset) return &entry;
  }
  return nullptr;
}

}  // namespace orvane::monitor
