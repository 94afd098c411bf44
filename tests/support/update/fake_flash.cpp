#include "fake_flash.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace test_support {

using orvane::update::kFlashPageSize;
using orvane::update::kFlashSectorSize;

FakeFlash::FakeFlash(uint32_t size)
    : memory_(size, 0xFF), programmed_(size / kFlashPageSize, false) {}

bool FakeFlash::inside(uint32_t offset, size_t size) const {
  return offset <= memory_.size() && size <= memory_.size() - offset;
}

bool FakeFlash::fault(std::string what) {
  faults_.push_back(std::move(what));
  return false;
}

void FakeFlash::read(uint32_t offset, std::span<uint8_t> out) {
  if (!inside(offset, out.size())) {
    fault("read outside the flash at " + std::to_string(offset));
    std::fill(out.begin(), out.end(), 0xFF);
    return;
  }
  std::copy_n(memory_.begin() + offset, out.size(), out.begin());
}

bool FakeFlash::eraseSector(uint32_t offset) {
  if (offset % kFlashSectorSize != 0) return fault("erase off a sector at " + std::to_string(offset));
  if (!inside(offset, kFlashSectorSize)) return fault("erase outside the flash at " + std::to_string(offset));
  if (failsNow()) return false;
  journal_.push_back({Operation::Kind::Erase, offset});
  std::fill_n(memory_.begin() + offset, kFlashSectorSize, 0xFF);
  const uint32_t first = offset / kFlashPageSize;
  std::fill_n(programmed_.begin() + first, kFlashSectorSize / kFlashPageSize, false);
  return true;
}

bool FakeFlash::programPage(uint32_t offset, std::span<const uint8_t, kFlashPageSize> bytes) {
  if (offset % kFlashPageSize != 0) return fault("program off a page at " + std::to_string(offset));
  if (!inside(offset, kFlashPageSize)) return fault("program outside the flash at " + std::to_string(offset));
  const uint32_t page = offset / kFlashPageSize;
  if (programmed_[page]) return fault("page programmed twice without an erase at " + std::to_string(offset));
  if (failsNow()) return false;
  journal_.push_back({Operation::Kind::Program, offset});
  for (size_t i = 0; i < kFlashPageSize; ++i) memory_[offset + i] &= bytes[i];
  programmed_[page] = true;
  return true;
}

bool FakeFlash::failsNow() {
  if (!failAfter_) return false;
  if (*failAfter_ > 0) {
    --*failAfter_;
    return false;
  }
  failAfter_.reset();
  return true;
}

void FakeFlash::place(uint32_t offset, std::span<const uint8_t> bytes) {
  if (!inside(offset, bytes.size())) {
    fault("placed outside the flash at " + std::to_string(offset));
    return;
  }
  std::copy(bytes.begin(), bytes.end(), memory_.begin() + offset);
  markProgrammedWhereNotErased();
}

void FakeFlash::markProgrammedWhereNotErased() {
  for (size_t page = 0; page < programmed_.size(); ++page) {
    const auto start = memory_.begin() + static_cast<std::ptrdiff_t>(page * kFlashPageSize);
    if (std::any_of(start, start + kFlashPageSize, [](uint8_t b) { return b != 0xFF; }))
      programmed_[page] = true;
  }
}

size_t FakeFlash::erases() const {
  return static_cast<size_t>(std::count_if(journal_.begin(), journal_.end(), [](const Operation& o) {
    return o.kind == Operation::Kind::Erase;
  }));
}

size_t FakeFlash::programs() const { return journal_.size() - erases(); }

std::optional<std::string> FakeFlash::save(const std::string& path) const {
  const std::string temporary = path + ".part";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(memory_.data()), static_cast<std::streamsize>(memory_.size()));
    out.flush();
    if (!out) return "cannot write " + temporary;
  }
  // Whole or not at all: a test that reads the file never sees half a flash.
  if (std::rename(temporary.c_str(), path.c_str()) != 0) return "cannot rename " + temporary + " to " + path;
  return std::nullopt;
}

std::optional<std::string> FakeFlash::load(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "cannot open " + path;
  std::vector<uint8_t> data;
  data.resize(memory_.size() + 1);
  in.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  if (static_cast<size_t>(in.gcount()) != memory_.size())
    return path + ": not a flash of " + std::to_string(memory_.size()) + " bytes";
  data.resize(memory_.size());
  memory_ = std::move(data);
  std::fill(programmed_.begin(), programmed_.end(), false);
  markProgrammedWhereNotErased();
  return std::nullopt;
}

}  // namespace test_support
