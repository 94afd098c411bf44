#include "wiring_files.h"

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "wiring_diagram.h"
#include "wiring_plan.h"
#include "wiring_tables.h"

namespace orvane::wiring {
namespace {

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

// The name becomes a file name; keep it to one plain path component.
void requirePlainName(const std::string& name) {
  if (name.empty() || name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                             "0123456789_-") != std::string::npos) {
    throw std::runtime_error("profile name '" + name + "' is not a plain file name");
  }
}

}  // namespace

void writeWiringFiles(std::span<const BuildProfile> profiles, const std::filesystem::path& out,
                      const std::filesystem::path& labels, std::FILE* warnings) {
  std::vector<WiringPlan> plans;
  for (const BuildProfile& profile : profiles) plans.push_back(planWiring(profile));
  std::filesystem::create_directories(out);
  if (!labels.empty()) std::filesystem::create_directories(labels);
  for (const WiringPlan& plan : plans) {
    requirePlainName(plan.profileName);
    Canvas canvas;
    try {
      canvas = drawWiring(plan);
    } catch (const std::runtime_error& error) {
      // The tables still hold and the wiring tests fail; this says which pin to move.
      std::fprintf(warnings, "orvane_wiring: warning: no picture: %s\n", error.what());
      canvas = drawNoPicture(plan, error.what());
    }
    writeFile(out / (plan.profileName + ".svg"), canvas.svg(pictureTitle(plan)));
    if (!labels.empty()) writeFile(labels / (plan.profileName + ".tsv"), labelTable(canvas));
  }
  writeFile(out / "README.md", wiringReadme(plans));
}

}  // namespace orvane::wiring
