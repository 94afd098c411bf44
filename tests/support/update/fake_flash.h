// A flash that refuses what the chip refuses: programming only clears bits, a page may be
// programmed once between erases, erases and programs are sector and page aligned and inside
// the chip. Each refusal is kept as a fault for the test to see; every erase and program is
// journaled, so a test can say "nothing was written".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "seams.h"

namespace test_support {

class FakeFlash final : public orvane::update::Flash {
 public:
  struct Operation {
    enum class Kind { Erase, Program } kind;
    uint32_t offset;
  };

  // All erased.
  explicit FakeFlash(uint32_t size = 2 * 1024 * 1024);

  void read(uint32_t offset, std::span<uint8_t> out) override;
  bool eraseSector(uint32_t offset) override;
  bool programPage(uint32_t offset,
                   std::span<const uint8_t, orvane::update::kFlashPageSize> bytes) override;

  // For tests: after `succeeding` more erases and programs, the next one fails as a refusing
  // chip's would, changing nothing.
  void failOperationAfter(size_t succeeding) { failAfter_ = succeeding; }
  // Puts bytes in place as a UF2 or a programmer would, outside the journal; pages that end
  // up not all 0xFF count as programmed.
  void place(uint32_t offset, std::span<const uint8_t> bytes);

  const std::vector<uint8_t>& bytes() const { return memory_; }
  const std::vector<Operation>& journal() const { return journal_; }
  const std::vector<std::string>& faults() const { return faults_; }
  size_t erases() const;
  size_t programs() const;
  void clearJournal() { journal_.clear(); }

  // The whole flash as a raw file; load refuses a file of another size. An error message, or
  // nothing on success.
  std::optional<std::string> save(const std::string& path) const;
  std::optional<std::string> load(const std::string& path);

 private:
  bool inside(uint32_t offset, size_t size) const;
  void markProgrammedWhereNotErased();
  bool fault(std::string what);

  std::vector<uint8_t> memory_;
  // Per page: programmed since its sector was last erased.
  std::vector<bool> programmed_;
  std::vector<Operation> journal_;
  std::vector<std::string> faults_;
  std::optional<size_t> failAfter_;
  bool failsNow();
};

}  // namespace test_support
