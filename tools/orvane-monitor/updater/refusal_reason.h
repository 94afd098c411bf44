// What the node's REFUSED reasons mean, in words a user can act on.
#pragma once

#include <string>

#include "update/messages.h"

namespace orvane::monitor {

std::string refusalText(update::RefusalReason reason);

}  // namespace orvane::monitor
