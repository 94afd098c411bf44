// The boot stage's record for a warm restart (orvane/update warm_start.h), in the 32 bytes at
// the top of main SRAM that the boot stage's and the image's links both leave out.
#pragma once

#include <cstdint>

#include "warm_start.h"

extern "C" uint32_t orvane_warm_record[];

namespace platform::rp2040::warm_record {

inline orvane::update::WarmRecordWords read() {
  orvane::update::WarmRecordWords words{};
  const volatile uint32_t* at = orvane_warm_record;
  for (uint32_t& word : words) word = *at++;
  return words;
}

inline void write(const orvane::update::WarmRecordWords& words) {
  volatile uint32_t* at = orvane_warm_record;
  for (const uint32_t word : words) *at++ = word;
}

// After this no start trusts what it found before: whatever runs next may rewrite the flash.
inline void clear() {
  write(orvane::update::WarmRecordWords{});
}

}  // namespace platform::rp2040::warm_record
