// The version in plain text in flash, so `strings` on an image or on what a board's flash holds
// tells which release it is. Nothing reads it at run time; the linker script keeps it.
#include "orvane_version.h"

[[gnu::used, gnu::section(".rodata.orvane_version")]] extern const char kOrvaneVersionTag[] =
    "orvane version " ORVANE_VERSION;
