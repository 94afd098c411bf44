// Everything the wiring tool writes for a set of build profiles: one SVG per profile, the README
// with the tables beside them, and optionally the boxes the labels were laid out in.
#pragma once

#include <cstdio>
#include <filesystem>
#include <span>

#include "boards/build_profile.h"

namespace orvane::wiring {

// Writes "<profile>.svg" for each profile and README.md into `out`, and, when `labels` is not
// empty, "<profile>.tsv" there: each label's box (x, y, width, height, text; tab-separated),
// for checking it against what a renderer draws. A picture that does not lay out is replaced by
// one saying why, and a line naming the pin and the rule goes to `warnings`: a documentation
// drawing does not stop the node's build. Throws for what cannot be written at all: a profile
// that cannot be wired (planWiring), a name that is no plain file name, a file that cannot be
// written.
void writeWiringFiles(std::span<const BuildProfile> profiles, const std::filesystem::path& out,
                      const std::filesystem::path& labels, std::FILE* warnings);

}  // namespace orvane::wiring
