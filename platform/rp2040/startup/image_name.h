// The name this image's signed header carries (the build profile's), compiled once per image:
// the board library is shared by every image, so the name cannot be built into it.
#pragma once

extern "C" const char orvane_image_name[];
