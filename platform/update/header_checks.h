// Whether a signed header may be installed into the free slot: every check before anything
// is erased or written, in a fixed order, the signature first so that nothing an unsigned
// header says is believed.
#pragma once

#include <optional>
#include <span>

#include "seams.h"
#include "update/messages.h"

namespace orvane::update {

// The reason to refuse, or nothing if the header may be installed. `bytes` is the HEADER
// frame's payload as received.
std::optional<RefusalReason> refusalOfHeader(std::span<const uint8_t> bytes,
                                             const RunningImage& running,
                                             SignatureCheck& signatures);

}  // namespace orvane::update
