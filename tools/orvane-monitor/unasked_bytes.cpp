/*
 * Between summaries, add() keeps a total, the late share of it and the first bytes as a sample.
 * summary() turns these into one message and clears them, but keeps the time it did so, which
 * spaces the next one.
 */
#include "unasked_bytes.h"

#include <cstdio>

#include "record.h"

namespace orvane::monitor {
namespace {

// As much as a record can hold: enough to tell a late record, and no more.
constexpr size_t kSampleLength = kMaxRecordLength;

}  // namespace

std::string quoted(std::string_view bytes) {
  std::string text = "\"";
  // Unsigned, so that bytes from 0x80 up stay positive and take two digits: 0xff becomes \xff.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      text += static_cast<char>(c);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    }
  }
  return text + "\"";
}

void UnaskedBytes::add(std::string_view bytes, bool late) {
  count_ += bytes.size();
  if (late) lateCount_ += bytes.size();
  if (sample_.size() < kSampleLength) {
    sample_.append(bytes.substr(0, kSampleLength - sample_.size()));
  }
}

std::optional<std::string> UnaskedBytes::summary(Clock::time_point now, bool force) {
  if (count_ == 0) return std::nullopt;
  // With no summary given yet, the first one is due at once.
  if (!force && lastSummary_ && now - *lastSummary_ < every_) return std::nullopt;
  lastSummary_ = now;
  std::string text = "ignored " + std::to_string(count_) + (count_ == 1 ? " byte" : " bytes");
  if (lateCount_ == count_) {
    text += " that came after the wait for a reply had ended";
  } else {
    text += " sent without a request";
    if (lateCount_ > 0)
      text += " (" + std::to_string(lateCount_) + " of them after a wait for a reply had ended)";
  }
  // The total exceeds the sample only when bytes were cut off, hence "beginning".
  text += count_ > sample_.size() ? ", beginning " + quoted(sample_) : ": " + quoted(sample_);
  count_ = 0;
  lateCount_ = 0;
  sample_.clear();
  return text;
}

}  // namespace orvane::monitor
