// The slot this image runs from, and its confirmation: an image on trial (its trial page
// programmed by the boot stage, its confirm page still erased) marks itself as one that starts,
// so the next reset keeps it rather than going back to the other slot.
#pragma once

#include <cstdint>
#include <optional>

namespace platform::rp2040 {

// The flash offset of the slot holding this image, or nothing for an image linked at the start
// of flash (the layout before slots).
std::optional<uint32_t> runningSlotOffset();

// Programs the confirm page if this image is on trial; does nothing otherwise, and nothing
// after the first call. Call once set-up is done and the loop has polled the link.
void confirmRunningImageOnce();

}  // namespace platform::rp2040
