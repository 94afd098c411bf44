#include "wiring_diagram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "boards/pico_w.h"
#include "fixture_boards.h"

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
    const WiringPlan plan = planWiring(profile);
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
  const std::vector<std::string> labels = texts(drawWiring(planWiring(kBuildProfiles[0])));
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
    EXPECT_NO_THROW(drawWiring(planWiring(profile))) << "SDA GP" << int(profile.sdaPin);
  }
}

// A second board whose sensor and module sit where the first board's do not, so that between
// them every header GPIO is free on one.
constexpr BuildProfile kOtherPartsBoard = [] {
  BuildProfile profile = fixture::kBoards[0];
  profile.i2cController = 1;
  profile.sdaPin = 26;
  profile.sclPin = 27;
  profile.link = {.txPin = 8, .rxPin = 9, .statePin = 10, .keyPin = 11};
  return profile;
}();
static_assert(soundProfile(kOtherPartsBoard));

// `board` with output `output` (0..2) moved to `gpio`; an output already there takes the moved
// one's old pin.
BuildProfile withOutputAt(BuildProfile board, size_t output, uint8_t gpio) {
  for (uint8_t& pin : board.outputPins) {
    if (pin == gpio) pin = board.outputPins[output];
  }
  board.outputPins[output] = gpio;
  return board;
}

// Any output on any header GPIO its board leaves free lays out: one placement per GPIO and
// output, on the first board where the GPIO is free.
TEST(WiringDiagram, LaysOutEveryOutputOnEveryFreeHeaderGpio) {
  std::set<int> covered;
  for (const HeaderPin& pin : kPicoWHeader) {
    if (pin.kind != PinKind::Gpio) continue;
    const uint8_t gpio = static_cast<uint8_t>(pin.gpio);
    for (size_t output = 0; output < 3; ++output) {
      for (const BuildProfile& board : {fixture::kBoards[0], kOtherPartsBoard}) {
        const BuildProfile placed = withOutputAt(board, output, gpio);
        if (!soundProfile(placed)) continue;  // the GPIO is the sensor's or the module's here
        const std::string what = "output " + std::to_string(output + 1) + " on GP" +
                                 std::to_string(gpio) + " beside SDA GP" +
                                 std::to_string(board.sdaPin);
        try {
          drawWiring(planWiring(placed));
          covered.insert(gpio);
        } catch (const std::exception& error) {
          ADD_FAILURE() << what << ": " << error.what();
        }
        break;
      }
    }
  }
  std::set<int> header;
  for (const HeaderPin& pin : kPicoWHeader) {
    if (pin.kind == PinKind::Gpio) header.insert(pin.gpio);
  }
  EXPECT_EQ(covered, header) << "some header GPIO was never drawn as an output";
}

TEST(WiringDiagram, RefusesAPartSplitAcrossTheHeader) {
  // GP12 is on the left edge, GP17 on the right.
  const BuildProfile split = variant([](BuildProfile& p) {
    p.sdaPin = 12;
    p.sclPin = 17;
  });
  try {
    drawWiring(planWiring(split));
    ADD_FAILURE() << "drawn";
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    for (const char* named : {"BME280 breakout has pins on both sides", "GP12 \u00b7 pin 16",
                              "GP17 \u00b7 pin 22", "all its pins must be on that edge"}) {
      EXPECT_NE(message.find(named), std::string::npos) << named << " in: " << message;
    }
  }
}

TEST(WiringDiagram, RefusesALayoutWithWiresInEachOthersWay) {
  // The sensor's ground pin 13 sits between the module's pins on the left; the module's box
  // then covers the sensor's wires.
  const BuildProfile tangled = variant([](BuildProfile& p) {
    p.sdaPin = 8;
    p.sclPin = 9;
    p.link.statePin = 10;
  });
  try {
    drawWiring(planWiring(tangled));
    ADD_FAILURE() << "drawn";
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    for (const char* named : {"BME280 breakout's SDA on GP8 \u00b7 pin 11",
                              "among the Bluetooth module's pins", "rows of their own"}) {
      EXPECT_NE(message.find(named), std::string::npos) << named << " in: " << message;
    }
  }
}

TEST(WiringDiagram, StandsInForAPictureItCannotDrawWithTheReason) {
  const WiringPlan plan = planWiring(fixture::kBoards[0]);
  const std::string why(300, 'x');  // one word longer than a line, kept whole
  const Canvas canvas = drawNoPicture(plan, "Orvane: the part's SCL on GP17 " + why + " end");
  EXPECT_TRUE(canvas.layoutProblems().empty());
  const std::vector<std::string> labels = texts(canvas);
  EXPECT_TRUE(has(labels, pictureTitle(plan)));
  EXPECT_TRUE(has(labels, "Orvane: the part's SCL on GP17"));
  EXPECT_TRUE(has(labels, why));
  EXPECT_TRUE(has(labels, "end"));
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
