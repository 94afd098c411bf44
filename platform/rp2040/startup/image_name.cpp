#include "image_name.h"

extern "C" const char orvane_image_name[] = ORVANE_IMAGE_NAME;
