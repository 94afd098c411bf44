#include "header_checks.h"

namespace orvane::update {

std::optional<RefusalReason> refusalOfHeader(std::span<const uint8_t> bytes,
                                             const RunningImage& running,
                                             SignatureCheck& signatures) {
  if (bytes.size() != kImageHeaderSize) return RefusalReason::BadHeaderFormat;
  const std::optional<ImageHeader> header = parseImageHeader(bytes);
  if (!header) return RefusalReason::BadHeaderFormat;
  if (!signatures.verify(header->signature, bytes.first(kSignedHeaderBytes)))
    return RefusalReason::BadSignature;
  if (header->format != kImageFormat) return RefusalReason::BadHeaderFormat;
  if (header->boardName != running.boardName) return RefusalReason::OtherBoard;
  if (header->imageName != running.imageName) return RefusalReason::OtherImage;
  if (header->slotOffset != running.freeSlotOffset()) return RefusalReason::WrongSlot;
  if (header->imageSize == 0) return RefusalReason::BadHeaderFormat;
  if (header->imageSize > largestImage(running.flashSize)) return RefusalReason::TooBig;
  if (header->version <= running.version && !header->downgrade()) return RefusalReason::NotNewer;
  return std::nullopt;
}

}  // namespace orvane::update
