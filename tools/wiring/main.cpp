// Draws the wiring of every build profile: one SVG per profile and the README with the tables.
//
//   orvane_wiring --out DIR [--labels DIR]
//
// --labels also writes, per profile, the boxes the labels were laid out in (x, y, width,
// height, text; tab-separated), for checking them against what a renderer draws. A picture
// that does not lay out is replaced by one saying why, with a warning, and the tool still
// succeeds; ORVANE_WIRING_ALL_PROBLEMS=1 then lists every problem, not just the first.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "boards/build_profile.h"
#include "wiring_diagram.h"
#include "wiring_plan.h"
#include "wiring_tables.h"

namespace {

using namespace orvane::wiring;

constexpr int kUsageError = 2;

int usage(const std::string& problem) {
  std::fprintf(stderr, "orvane_wiring: %s (usage: orvane_wiring --out DIR [--labels DIR])\n",
               problem.c_str());
  return kUsageError;
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream file(path, std::ios::binary);
  file << content;
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

std::string labelTable(const Canvas& canvas) {
  std::string out;
  char line[96];
  for (const Canvas::Label& label : canvas.labels()) {
    std::snprintf(line, sizeof line, "%.2f\t%.2f\t%.2f\t%.2f\t", label.box.x, label.box.y,
                  label.box.w, label.box.h);
    out += line + label.text + "\n";
  }
  return out;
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
    std::vector<WiringPlan> plans;
    for (const orvane::BuildProfile& profile : orvane::kBuildProfiles) {
      plans.push_back(planWiring(profile));
    }
    std::filesystem::create_directories(out);
    if (!labels.empty()) std::filesystem::create_directories(labels);
    for (const WiringPlan& plan : plans) {
      // The name becomes a file name; keep it to one plain path component.
      if (plan.profileName.empty() ||
          plan.profileName.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                             "0123456789_-") != std::string::npos) {
        throw std::runtime_error("profile name '" + plan.profileName +
                                 "' is not a plain file name");
      }
      Canvas canvas;
      try {
        canvas = drawWiring(plan);
      } catch (const std::runtime_error& error) {
        // A documentation drawing must not stop the node's build: the tables still hold, the
        // wiring tests fail, and this says which pin to move.
        std::fprintf(stderr, "orvane_wiring: warning: no picture: %s\n", error.what());
        canvas = drawNoPicture(plan, error.what());
      }
      writeFile(out / (plan.profileName + ".svg"), canvas.svg(pictureTitle(plan)));
      if (!labels.empty()) writeFile(labels / (plan.profileName + ".tsv"), labelTable(canvas));
    }
    writeFile(out / "README.md", wiringReadme(plans));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "orvane_wiring: %s\n", error.what());
    return 1;
  }
  return 0;
}
