#include "updater/refusal_reason.h"

#include <string_view>

namespace orvane::monitor {
namespace {

using update::RefusalReason;

constexpr struct {
  RefusalReason reason;
  std::string_view words;
} kReasons[] = {
    {RefusalReason::BadSignature,
     "bad signature (the image was not signed with the key of the build tree the node came "
     "from)"},
    {RefusalReason::OtherBoard, "the image is for another board"},
    {RefusalReason::OtherImage, "the image is another one than the node runs (another name)"},
    {RefusalReason::NotNewer, "the image is not newer than the one the node runs"},
    {RefusalReason::TooBig, "the image is too big for the node's slot"},
    {RefusalReason::WrongSlot, "the image is linked for the slot the node runs from"},
    {RefusalReason::BadHeaderFormat, "the image's header is of a format the node does not know"},
    {RefusalReason::NoHeaderAccepted, "the node has accepted no header yet"},
    {RefusalReason::DataOutOfOrder, "data out of order"},
    {RefusalReason::ImageHashMismatch, "what the node received does not match the image's hash"},
    {RefusalReason::FlashFailed, "the node's flash failed"},
    {RefusalReason::BadFrame, "a frame arrived garbled"},
};

}  // namespace

std::string refusalText(RefusalReason reason) {
  for (const auto& known : kReasons) {
    if (known.reason == reason) return std::string(known.words);
  }
  return "reason " + std::to_string(static_cast<unsigned>(reason)) +
         ", which this program does not know";
}

}  // namespace orvane::monitor
