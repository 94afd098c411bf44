/*
 * Ties the profile index this image is compiled with to a function that code built once can call,
 * and stops the build if the expected name or profile count disagrees with the table.
 */
#include "selected_profile.h"

#ifndef ORVANE_PROFILE_INDEX
#error "selected_profile.cpp is built into an image, with that image's ORVANE_PROFILE_INDEX"
#endif

#include <string_view>

#ifdef ORVANE_PROFILE_NAME
static_assert(std::string_view(orvane::kProfile.name) == ORVANE_PROFILE_NAME,
              "the image is not named as its profile");
static_assert(ORVANE_PROFILE_COUNT == orvane::kBuildProfiles.size(),
              "the build found another number of profiles than the table has");
#endif

const orvane::BuildProfile& orvane::selectedProfile() {
  return kProfile;
}
