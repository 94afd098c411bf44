// The .update file a sender reads: magic "ORVUPDT1", an entry count, then per entry the signed
// header and `image size` bytes of image. One entry per slot.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image_header.h"
#include "little_endian.h"

namespace orvane::update {

inline constexpr std::array<uint8_t, 8> kUpdateFileMagic = {'O', 'R', 'V', 'U', 'P', 'D', 'T', '1'};
inline constexpr size_t kUpdateFilePreambleSize = 12;
// Two slots; a file that claims more is not one of ours.
inline constexpr uint32_t kMaxUpdateFileEntries = 2;

using UpdateFilePreamble = std::array<uint8_t, kUpdateFilePreambleSize>;

constexpr UpdateFilePreamble serializeUpdateFilePreamble(uint32_t entryCount) {
  UpdateFilePreamble out{};
  for (size_t i = 0; i < kUpdateFileMagic.size(); ++i) out[i] = kUpdateFileMagic[i];
  storeLe32(&out[8], entryCount);
  return out;
}

struct UpdateFileEntry {
  ImageHeader header;
  std::span<const uint8_t> headerBytes;  // the 152 bytes as signed, to send as they are
  std::span<const uint8_t> image;
};

enum class UpdateFileError : uint8_t {
  None,
  BadMagic,
  BadEntryCount,
  Truncated,      // an entry runs past the end of the file
  BadHeader,      // an entry's header has no image magic
  TrailingBytes,  // bytes after the last entry
};

struct UpdateFileParse {
  UpdateFileError error = UpdateFileError::None;
  uint32_t entryCount = 0;
  std::array<UpdateFileEntry, kMaxUpdateFileEntries> entries{};
};

// Views into `file`, which must outlive the result.
constexpr UpdateFileParse parseUpdateFile(std::span<const uint8_t> file) {
  UpdateFileParse result;
  if (file.size() < kUpdateFilePreambleSize) {
    result.error = UpdateFileError::BadMagic;
    return result;
  }
  for (size_t i = 0; i < kUpdateFileMagic.size(); ++i) {
    if (file[i] != kUpdateFileMagic[i]) {
      result.error = UpdateFileError::BadMagic;
      return result;
    }
  }
  const uint32_t count = loadLe32(&file[8]);
  if (count == 0 || count > kMaxUpdateFileEntries) {
    result.error = UpdateFileError::BadEntryCount;
    return result;
  }
  size_t at = kUpdateFilePreambleSize;
  for (uint32_t n = 0; n < count; ++n) {
    if (file.size() - at < kImageHeaderSize) {
      result.error = UpdateFileError::Truncated;
      return result;
    }
    const auto headerBytes = file.subspan(at, kImageHeaderSize);
    const std::optional<ImageHeader> header = parseImageHeader(headerBytes);
    if (!header) {
      result.error = UpdateFileError::BadHeader;
      return result;
    }
    at += kImageHeaderSize;
    if (file.size() - at < header->imageSize) {
      result.error = UpdateFileError::Truncated;
      return result;
    }
    result.entries[n] = UpdateFileEntry{*header, headerBytes, file.subspan(at, header->imageSize)};
    at += header->imageSize;
  }
  if (at != file.size()) {
    result.error = UpdateFileError::TrailingBytes;
    return result;
  }
  result.entryCount = count;
  return result;
}

}  // namespace orvane::update
