// The wiring picture of one build profile: the Pico W's header in the middle, each part on the
// side of the header its pins are on, 3V3 fed over a rail along the top.
#pragma once

#include <string>

#include "svg_canvas.h"
#include "wiring_plan.h"

namespace orvane::wiring {

// How a net's wires look, and the same in words for the tables; in grey print the dash
// pattern and the labels tell the nets apart where the colours no longer do.
struct NetLook {
  WireStyle style;
  const char* legend;
  const char* inWords;
};

const NetLook& lookOf(Net net);

// Throws std::runtime_error when the parts cannot be laid out cleanly, naming the pin and the
// rule: a part with pins on both sides of the header, a part's pin among another part's rows,
// a part running off the end of the header; or, for anything else, what lies in whose way.
// Any output on any GPIO left free lays out.
Canvas drawWiring(const WiringPlan& plan);

// What stands in for a picture drawWiring() could not make: its title and `why`.
Canvas drawNoPicture(const WiringPlan& plan, const std::string& why);

std::string pictureTitle(const WiringPlan& plan);

}  // namespace orvane::wiring
