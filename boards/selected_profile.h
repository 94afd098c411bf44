// The build profile of the image being linked, for code built once for every image: the
// backends. The image's own objects define it (selected_profile.cpp, compiled with the image's
// ORVANE_PROFILE_INDEX), so the backend libraries stay one build each.
#pragma once

#include "build_profile.h"

namespace orvane {

const BuildProfile& selectedProfile();

}  // namespace orvane
