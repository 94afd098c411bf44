// Draws the wiring of every build profile: one SVG per profile and the README with the tables.
//
//   orvane_wiring --out DIR [--labels DIR]
//
// --labels also writes, per profile, the boxes the labels were laid out in (x, y, width,
// height, text; tab-separated), for checking them against what a renderer draws. A picture
// that does not lay out is replaced by one saying why, with a warning, and the tool still
// succeeds; ORVANE_WIRING_ALL_PROBLEMS=1 then lists every problem, not just the first.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "boards/build_profile.h"
#include "wiring_files.h"

namespace {

constexpr int kUsageError = 2;

int usage(const std::string& problem) {
  std::fprintf(stderr, "orvane_wiring: %s (usage: orvane_wiring --out DIR [--labels DIR])\n",
               problem.c_str());
  return kUsageError;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path out;
  std::filesystem::path labels;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" || arg == "--labels") {
      if (i + 1 == argc) return usage(arg + " needs a folder");
      (arg == "--out" ? out : labels) = argv[++i];
    } else {
      return usage("unknown argument '" + arg + "'");
    }
  }
  if (out.empty()) return usage("--out DIR is required");

  try {
    orvane::wiring::writeWiringFiles(orvane::kBuildProfiles, out, labels, stderr);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvane_wiring: %s\n", error.what());
    return 1;
  }
  return 0;
}
