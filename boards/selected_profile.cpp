#include "selected_profile.h"

#ifndef ORVANE_PROFILE_INDEX
#error "selected_profile.cpp is built into an image, with that image's ORVANE_PROFILE_INDEX"
#endif

const orvane::BuildProfile& orvane::selectedProfile() {
  return kProfile;
}
