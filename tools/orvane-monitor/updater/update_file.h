// The .update file an image build writes: one signed header and image per slot. Read whole,
// bounded, and checked before any link is opened, so a bad file never reaches a node.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "update/image_header.h"
#include "update/version_text.h"

namespace orvane::monitor {

struct UpdateEntry {
  update::ImageHeader header;
  std::string headerBytes;  // the 152 signed bytes, sent as they are
  std::string image;        // header.imageSize bytes
};

struct UpdateFile {
  std::vector<UpdateEntry> entries;
};

// The file at `path`, or what is wrong with it in one phrase (without the file's name).
std::variant<UpdateFile, std::string> readUpdateFile(const std::string& path);
// The same for bytes already read.
std::variant<UpdateFile, std::string> parseUpdateFile(std::string_view bytes);

// The entry linked for the slot at flash offset `slotOffset`, or none.
const UpdateEntry* entryForSlot(const UpdateFile& file, uint32_t slotOffset);

using orvane::update::versionText;

}  // namespace orvane::monitor
