#include "wiring_diagram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixture_boards.h"
#include "pico_w_header.h"

namespace orvane::wiring {
namespace {

std::vector<std::string> texts(const Canvas& canvas) {
  std::vector<std::string> out;
  for (const Canvas::Label& label : canvas.labels()) out.push_back(label.text);
  return out;
}

bool has(const std::vector<std::string>& all, const std::string& text) {
  return std::find(all.begin(), all.end(), text) != all.end();
}

TEST(WiringDiagram, LabelsEveryUsedPinByGpioAndPhysicalNumber) {
  for (const BuildProfile& profile : kBuildProfiles) {
    const WiringPlan plan = planWiring(profile, linkModulePinsOf(profile));
    const std::vector<std::string> labels = texts(drawWiring(plan));
    for (const Part* part : {&plan.sensor, &plan.linkModule}) {
      for (const PinWire& wire : part->wires) {
        EXPECT_TRUE(has(labels, pinLabel(wire))) << plan.profileName << ": " << pinLabel(wire);
        EXPECT_TRUE(has(labels, wire.terminal)) << plan.profileName << ": " << wire.terminal;
      }
    }
    for (const OutputLoad& output : plan.outputs) {
      const std::string label =
          gpioLabel(output.gpio) + " \u00b7 out " + std::to_string(output.number);
      EXPECT_TRUE(has(labels, label)) << plan.profileName << ": " << label;
    }
    EXPECT_TRUE(has(labels, "3V3(OUT) \u00b7 pin 36")) << plan.profileName;
    EXPECT_TRUE(has(labels, "SDO")) << plan.profileName;
    EXPECT_TRUE(has(labels, "CSB")) << plan.profileName;
  }
}

TEST(WiringDiagram, NamesTheCommandsOfEachOutput) {
  const std::vector<std::string> labels =
      texts(drawWiring(planWiring(kBuildProfiles[0], linkModulePinsOf(kBuildProfiles[0]))));
  EXPECT_TRUE(has(labels, "output 1: \"2\" on, \"3\" off"));
  EXPECT_TRUE(has(labels, "output 3: \"6\" on, \"7\" off"));
}

BuildProfile variant(void (*change)(BuildProfile&)) {
  BuildProfile profile = fixture::kBoards[0];
  change(profile);
  return profile;
}

// Pins elsewhere on the header still give a clean picture: the layout is not tuned to the two
// profiles of today.
TEST(WiringDiagram, LaysOutOtherPinChoicesCleanly) {
  const std::vector<BuildProfile> variants{
      // Sensor on GP16/GP17 at the bottom right, outputs down the left.
      variant([](BuildProfile& p) {
        p.sdaPin = 16;
        p.sclPin = 17;
        p.outputPins = {10, 11, 12};
      }),
      // The sensor's rows enclose an output's row: the sensor goes beyond the output's load.
      variant([](BuildProfile& p) {
        p.sdaPin = 8;
        p.sclPin = 13;
        p.outputPins = {10, 26, 27};
      }),
  };
  for (const BuildProfile& profile : variants) {
    EXPECT_NO_THROW(drawWiring(planWiring(profile, linkModulePinsOf(profile))))
        << "SDA GP" << int(profile.sdaPin);
  }
}

TEST(WiringDiagram, RefusesAPartSplitAcrossTheHeader) {
  // GP12 is on the left edge, GP17 on the right.
  const BuildProfile split = variant([](BuildProfile& p) {
    p.sdaPin = 12;
    p.sclPin = 17;
  });
  try {
    drawWiring(planWiring(split, linkModulePinsOf(split)));
    ADD_FAILURE() << "drawn";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("BME280 breakout has pins on both sides"),
              std::string::npos)
        << error.what();
  }
}

TEST(WiringDiagram, RefusesALayoutWithWiresInEachOthersWay) {
  // The sensor's ground pin 13 sits between the module's pins on the left; the module's box
  // then covers the sensor's wires.
  const BuildProfile tangled = variant([](BuildProfile& p) {
    p.sdaPin = 8;
    p.sclPin = 9;
  });
  LinkModulePins link = linkModulePinsOf(tangled);
  link.statePin = 10;
  EXPECT_THROW(drawWiring(planWiring(tangled, link)), std::runtime_error);
}

TEST(WiringDiagram, GivesEveryNetItsOwnDashPatternForGreyPrint) {
  std::set<std::string> patterns;
  const std::vector<Net> nets{Net::Power3v3, Net::Ground,    Net::Sda,     Net::Scl,   Net::LinkTx,
                              Net::LinkRx,   Net::LinkState, Net::LinkKey, Net::Output};
  for (const Net net : nets) {
    const NetLook& look = lookOf(net);
    std::string pattern = look.style.dash;
    // Output and supply are both solid; the thin grey and the thick red differ in width.
    if (pattern.empty()) pattern = "solid " + std::to_string(look.style.width);
    EXPECT_TRUE(patterns.insert(pattern).second) << look.legend << " looks like another net";
  }
}

}  // namespace
}  // namespace orvane::wiring
