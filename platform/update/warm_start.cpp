#include "warm_start.h"

#include "update/crc32.h"

namespace orvane::update {

namespace {

// "ORVW", "ARM1" as little-endian words.
constexpr uint32_t kMagic0 = 0x5756524Fu;
constexpr uint32_t kMagic1 = 0x314D5241u;
constexpr size_t kCrcWord = kWarmRecordWords - 1;

uint32_t crcOfWords(const WarmRecordWords& words) {
  Crc32 crc;
  for (size_t i = 0; i < kCrcWord; ++i) {
    for (int shift = 0; shift < 32; shift += 8) crc.add(static_cast<uint8_t>(words[i] >> shift));
  }
  return crc.value();
}

}  // namespace

StartCause startCauseOf(bool hadPowerOn, bool hadRunPin, bool hadDebugReset, bool watchdogReason) {
  if (watchdogReason) return StartCause::WatchdogRestart;
  if (hadPowerOn) return StartCause::PowerUp;
  if (hadRunPin) return StartCause::ResetPin;
  if (hadDebugReset) return StartCause::DebugReset;
  return StartCause::PowerUp;
}

WarmRecordWords encodeWarmRecord(const WarmRecord& record) {
  WarmRecordWords words{
      kMagic0, kMagic1, record.slotOffset, record.headerPageCrc, record.startsSinceHash, 0, 0, 0};
  words[kCrcWord] = crcOfWords(words);
  return words;
}

std::optional<WarmRecord> decodeWarmRecord(const WarmRecordWords& words) {
  if (words[0] != kMagic0 || words[1] != kMagic1 || words[kCrcWord] != crcOfWords(words)) {
    return std::nullopt;
  }
  return WarmRecord{words[2], words[3], words[4]};
}

uint32_t headerPageCrc(const FlashPage& page) {
  // The install record's own CRC word is left out: a CRC-32 over bytes followed by their own
  // CRC-32 is one constant for every such message, so over the whole page every header page
  // with a good install record would give the same value.
  Crc32 crc;
  const std::span<const uint8_t> bytes(page);
  crc.add(bytes.first(kInstallCrcOffset));
  crc.add(bytes.subspan(kInstallCrcOffset + 4));
  return crc.value();
}

bool imageHashMayBeSkipped(StartCause cause, const WarmRecordWords& words, uint32_t slotOffset,
                           uint32_t headerPageCrcNow) {
  if (cause != StartCause::WatchdogRestart) return false;
  const std::optional<WarmRecord> record = decodeWarmRecord(words);
  return record && record->slotOffset == slotOffset && record->headerPageCrc == headerPageCrcNow;
}

}  // namespace orvane::update
