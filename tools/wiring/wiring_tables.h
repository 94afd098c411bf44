// The wiring as Markdown tables, beside the pictures, for docs/wiring/README.md.
#pragma once

#include <string>
#include <vector>

#include "wiring_plan.h"

namespace orvane::wiring {

// The whole README: a table comparing the profiles, then per profile its picture (file
// "<profile>.svg" beside the README) and a table of every connection.
std::string wiringReadme(const std::vector<WiringPlan>& plans);

}  // namespace orvane::wiring
