#include "wiring_diagram.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <utility>

namespace orvane::wiring {

namespace {

constexpr double kPitch = 32;  // between header rows
constexpr double kBoardWidth = 176;
// Row 0, with pins 1 and 40, lies at y = 0 and y grows downward. The board therefore ends at 19 *
// 32 + 30 = 638 and the supply rail runs at -78 - 44 = -122.
constexpr double kBoardTop = -78;
constexpr double kBoardBottom = (kPinsPerSide - 1) * kPitch + 30;
constexpr double kRailY = kBoardTop - 44;
constexpr double kPadInset = 9;
constexpr double kLabelGap = 8;  // between the board edge and a pin label
constexpr double kPartGap = 28;  // between things side by side
constexpr double kResistorLength = 44;
constexpr double kLedLength = 20;
constexpr double kGroundStub = 24;
// Has to cover a ground stub and its symbol, 24 + 9 = 33, or the next thing outward could run into
// them.
constexpr double kTieReach = 48;  // room beyond a part for its tied terminals
constexpr double kPartPadding = 6;

constexpr const char* kInk = "#000000";
constexpr const char* kQuietInk = "#4d4d4d";  // still 7:1 against white
constexpr const char* kBoardFill = "#e3f1e3";
constexpr const char* kPartFill = "#f2f2f2";

constexpr TextStyle kPinLabel{12, false, Anchor::Start, kInk};
constexpr TextStyle kSmall{11, false, Anchor::Start, kInk};
constexpr TextStyle kPartTitle{13, true, Anchor::Middle, kInk};

int netId(Net net) {
  return static_cast<int>(net);
}
// Gives each output a net id of its own, since a shared Net::Output id would hide two outputs
// touching. The legend takes ids from 200 up and 300, so output numbers have to stay below 100.
int outputNetId(const OutputLoad& output) {
  return 100 + output.number;
}

double rowY(int row) {
  return row * kPitch;
}

// Distances are measured outward from the board edge on the given side.
double sideX(Side side, double distance) {
  // Half the board is 88, so distance 96 is x = -184 on the left and 184 on the right. A negative
  // distance lies on the board: -9 gives -79 and 79.
  const double edge = kBoardWidth / 2 + distance;
  return side == Side::Left ? -edge : edge;
}

Anchor outward(Side side) {
  return side == Side::Left ? Anchor::End : Anchor::Start;
}
Anchor inward(Side side) {
  return side == Side::Left ? Anchor::Start : Anchor::End;
}

TextStyle with(TextStyle style, Anchor anchor) {
  style.anchor = anchor;
  return style;
}

double textWidth(const std::string& text, const TextStyle& style) {
  return textBox(0, 0, text, style).w;
}

// A rectangle between two distances from the board edge.
Rect sideRect(Side side, double from, double to, double top, double bottom) {
  // On the left the larger distance has the smaller x, so the corner and the width cannot assume
  // an order.
  const double a = sideX(side, from);
  const double b = sideX(side, to);
  return {std::min(a, b), top, std::abs(b - a), bottom - top};
}

// Ground, drawn on its side so it stays within its row: bars shrinking away from the wire.
void groundSymbol(Canvas& canvas, Side side, Point at) {
  const double step = side == Side::Left ? -4 : 4;
  canvas.line({at.x, at.y - 8}, {at.x, at.y + 8}, kInk, 2);
  canvas.line({at.x + step, at.y - 5}, {at.x + step, at.y + 5}, kInk, 2);
  canvas.line({at.x + 2 * step, at.y - 2}, {at.x + 2 * step, at.y + 2}, kInk, 2);
  // The wire arrives at the edge x = at.x, which is no crossing, while other wires and texts are
  // kept out of the symbol. The id is fresh because no text belongs to it.
  canvas.solid({side == Side::Left ? at.x - 9 : at.x, at.y - 9, 9, 18}, canvas.newOwner());
}

// A part's place while a side is laid out. top and bottom are header rows, both inclusive; inner
// is set by drawSide and width by drawPart, so neither means anything before that.
struct PartLayout {
  const Part* part;
  Side side;
  int top;
  int bottom;
  double inner = 0;  // distance of the side facing the board
  double width = 0;
};

class Layout {
 public:
  explicit Layout(const WiringPlan& plan) : plan_(plan) {}

  Canvas draw() {
    drawBoard();
    for (const Side side : {Side::Left, Side::Right}) drawSide(side);
    drawSupply();
    drawTitle();
    drawLegend();
    const std::vector<std::string> problems = canvas_.layoutProblems();
    // The message carries the first problem and a count, three problems giving "(and 2 more)";
    // setting the environment variable, whatever its value, prints them all to stderr first.
    if (!problems.empty()) {
      std::string more;
      if (problems.size() > 1) more = " (and " + std::to_string(problems.size() - 1) + " more)";
      if (std::getenv("ORVANE_WIRING_ALL_PROBLEMS") != nullptr) {
        for (const std::string& problem : problems) std::fprintf(stderr, "  %s\n", problem.c_str());
      }
      throw std::runtime_error(plan_.profileName +
                               ": the wiring picture does not lay out: " + problems.front() + more);
    }
    return canvas_;
  }

 private:
  void markUsed(uint8_t physical) { used_[physical] = true; }

  void drawBoard() {
    // The pads are filled and coloured by use, so the pins must be marked before the loop over the
    // header below.
    for (const PinWire& wire : plan_.sensor.wires) markUsed(wire.physical);
    for (const PinWire& wire : plan_.linkModule.wires) markUsed(wire.physical);
    for (const OutputLoad& output : plan_.outputs) markUsed(output.physical);
    markUsed(k3v3OutPin);

    const Canvas::Owner board = canvas_.newOwner();
    const Rect outline{-kBoardWidth / 2, kBoardTop, kBoardWidth, kBoardBottom - kBoardTop};
    canvas_.rect(outline, kBoardFill, kInk, 2, 8);
    canvas_.rect({-24, kBoardTop - 8, 48, 20}, "#cccccc", kInk, 1.5, 2);
    // Reaches 9 above the board to take in the USB socket, which sticks out by 8 plus half its
    // stroke. The sides stay on the board edge, where wires end.
    canvas_.solid({outline.x, kBoardTop - 9, outline.w, outline.h + 9}, board);
    canvas_.text(0, kBoardTop + 7, "USB", {9, true, Anchor::Middle, kInk}, board);
    canvas_.text(0, kBoardTop + 32, "Raspberry Pi", {11, false, Anchor::Middle, kInk}, board);
    canvas_.text(0, kBoardTop + 52, "Pico W", {15, true, Anchor::Middle, kInk}, board);

    for (const HeaderPin& pin : kPicoWHeader) {
      const Side side = sideOf(pin.physical);
      const double y = rowY(rowOf(pin.physical));
      const bool used = used_.count(pin.physical) != 0;
      const Point pad{sideX(side, -kPadInset), y};
      // A plain line and not a wire, because a wire inside the board's solid would be reported.
      if (used) canvas_.line(pad, {sideX(side, 0), y}, kInk, 3);
      canvas_.circle(pad, 5, used ? kInk : "#ffffff", kInk, 1.5);
      const char* colour = used ? kInk : kQuietInk;
      canvas_.text(sideX(side, -18), y + 4, std::to_string(pin.physical),
                   {10, false, inward(side), colour}, board);
      canvas_.text(sideX(side, -38), y + 4, pin.name, {11, used, inward(side), colour}, board);
    }
  }

  void drawSide(Side side) {
    std::vector<const OutputLoad*> outputs;
    for (const OutputLoad& output : plan_.outputs) {
      if (sideOf(output.physical) == side) outputs.push_back(&output);
    }
    std::vector<PartLayout> parts;
    for (const Part* part : {&plan_.sensor, &plan_.linkModule}) {
      const PinWire& first = part->wires.front();
      const Side partSide = sideOf(first.physical);
      for (const PinWire& wire : part->wires) {
        if (sideOf(wire.physical) != partSide) {
          throw std::runtime_error(plan_.profileName + ": the " + part->title +
                                   " has pins on both sides of the " + "header, " + first.terminal +
                                   " on " + pinLabel(first) + " (" + edgeName(partSide) + ") and " +
                                   wire.terminal + " on " + pinLabel(wire) + " (" +
                                   edgeName(sideOf(wire.physical)) +
                                   "); a part is drawn beside one edge, so all its "
                                   "pins must be on that edge");
        }
      }
      if (partSide == side) parts.push_back(placeRows(*part, side));
    }
    if (parts.size() == 2) requireOwnRows(parts[0], parts[1]);

    // Pin labels sit above their wires next to the board; everything else starts beyond them.
    double labelZone = 96;
    auto fitLabel = [&](const std::string& label) {
      labelZone = std::max(labelZone, kLabelGap + textWidth(label, kPinLabel) + kLabelGap);
    };
    for (const OutputLoad* output : outputs) fitLabel(outputLabel(*output));
    for (const PartLayout& part : parts) {
      for (const PinWire& wire : part.part->wires) fitLabel(pinLabel(wire));
    }
    if (sideOf(k3v3OutPin) == side) fitLabel(supplyLabel());

    std::vector<double> reach(kPinsPerSide, labelZone);
    for (const OutputLoad* output : outputs) {
      reach[rowOf(output->physical)] = drawLoad(*output, side, labelZone);
    }
    // Short parts first, nearest the board, so taller ones reach around them.
    std::stable_sort(parts.begin(), parts.end(), [](const PartLayout& a, const PartLayout& b) {
      return a.bottom - a.top < b.bottom - b.top;
    });
    for (PartLayout& part : parts) {
      double inner = labelZone;
      // An output's resistor value stands above its wire, in the row above: a load on the row
      // below the part keeps the part beyond it as well.
      const int below = std::min(part.bottom + 1, kPinsPerSide - 1);
      for (int row = part.top; row <= below; ++row) inner = std::max(inner, reach[row]);
      part.inner = inner + (inner > labelZone ? kPartGap : 0);
      drawPart(part);
      for (int row = part.top; row <= part.bottom; ++row) {
        reach[row] = part.inner + part.width + kTieReach;
      }
    }
    reach_[side] = *std::max_element(reach.begin(), reach.end());
    labelZone_[side] = labelZone;
  }

  static std::string edgeName(Side side) { return side == Side::Left ? "left edge" : "right edge"; }

  // Two parts beside one edge are drawn one beyond the other, the farther one's wires passing
  // the nearer one; a pin of one among the other's rows would run through it.
  void requireOwnRows(const PartLayout& a, const PartLayout& b) const {
    for (const auto& [part, other] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
      for (const PinWire& wire : part->part->wires) {
        const int row = rowOf(wire.physical);
        if (row < other->top || row > other->bottom) continue;
        throw std::runtime_error(
            plan_.profileName + ": the " + part->part->title + "'s " + wire.terminal + " on " +
            pinLabel(wire) + " lies among the " + other->part->title + "'s pins (rows of pin " +
            std::to_string(headerPinAt(other->side, other->top)) + " to pin " +
            std::to_string(headerPinAt(other->side, other->bottom)) + ", its ties included); " +
            "two parts beside one edge of the header must each keep to rows of their own");
      }
    }
  }

  static int headerPinAt(Side side, int row) {
    return side == Side::Left ? row + 1 : 2 * kPinsPerSide - row;
  }

  PartLayout placeRows(const Part& part, Side side) const {
    PartLayout layout{&part, side, kPinsPerSide, -1};
    for (const PinWire& wire : part.wires) {
      layout.top = std::min(layout.top, rowOf(wire.physical));
      layout.bottom = std::max(layout.bottom, rowOf(wire.physical));
    }
    layout.bottom = std::max(layout.bottom, layout.top + static_cast<int>(part.ties.size()) - 1);
    if (layout.bottom >= kPinsPerSide) {
      const PinWire& lowest = *std::max_element(
          part.wires.begin(), part.wires.end(),
          [](const PinWire& x, const PinWire& y) { return rowOf(x.physical) < rowOf(y.physical); });
      throw std::runtime_error(plan_.profileName + ": the " + part.title +
                               " runs off the end of the header below " + pinLabel(lowest) +
                               "; its " + std::to_string(part.ties.size()) +
                               " tied terminals need as many rows from its first pin down");
    }
    return layout;
  }

  static std::string outputLabel(const OutputLoad& output) {
    return gpioLabel(output.gpio) + " \u00b7 out " + std::to_string(output.number);
  }

  std::string supplyLabel() const {
    return std::string(headerPin(k3v3OutPin).name) + " \u00b7 pin " + std::to_string(k3v3OutPin);
  }

  // Pin -> resistor -> LED -> ground on the pin's own row; returns how far it reaches.
  double drawLoad(const OutputLoad& output, Side side, double start) {
    const double y = rowY(rowOf(output.physical));
    const NetLook& look = lookOf(Net::Output);
    const int net = outputNetId(output);
    const std::string title = outputLabel(output);
    // The label's box ends 0.3 * 12 = 3.6 below its baseline, at y - 2.4, just clear of the 2
    // units kept free around the wire.
    canvas_.text(sideX(side, kLabelGap), y - 6, title, with(kPinLabel, outward(side)));

    const double resistorEnd = start + kResistorLength;
    const double ledStart = resistorEnd + 24;
    const double ledEnd = ledStart + kLedLength;
    const double groundAt = ledEnd + kGroundStub;
    canvas_.wire({{sideX(side, 0), y}, {sideX(side, start), y}}, look.style, net, title);
    const Rect resistor = sideRect(side, start, resistorEnd, y - 7, y + 7);
    canvas_.rect(resistor, "#ffffff", kInk, 2);
    canvas_.solid(resistor, canvas_.newOwner());
    // The text has no owner and must miss the resistor's solid: its box ends at y - 11 + 3.3 = y -
    // 7.7, above the top edge at y - 7.
    canvas_.text(sideX(side, (start + resistorEnd) / 2), y - 11,
                 std::to_string(kSeriesResistorOhms) + " \u03a9",
                 {11, false, Anchor::Middle, kInk});
    canvas_.wire({{sideX(side, resistorEnd), y}, {sideX(side, ledStart), y}}, look.style, net,
                 title + " LED anode");
    // The triangle points the way current flows: from the anode to the cathode bar.
    canvas_.polygon(
        {{sideX(side, ledStart), y - 9}, {sideX(side, ledStart), y + 9}, {sideX(side, ledEnd), y}},
        "#ffffff", kInk, 2);
    canvas_.line({sideX(side, ledEnd), y - 9}, {sideX(side, ledEnd), y + 9}, kInk, 2.5);
    canvas_.solid(sideRect(side, ledStart, ledEnd, y - 10, y + 10), canvas_.newOwner());
    // Past the LED the wire belongs to ground, not to the output, though it keeps the output's
    // look.
    canvas_.wire({{sideX(side, ledEnd), y}, {sideX(side, groundAt), y}}, look.style,
                 netId(Net::Ground), title + " LED cathode");
    groundSymbol(canvas_, side, {sideX(side, groundAt), y});

    const std::string commands = "output " + std::to_string(output.number) + ": \"" +
                                 output.onCommand + "\" on, \"" + output.offCommand + "\" off";
    const double textAt = groundAt + 22;
    canvas_.text(sideX(side, textAt), y + 4, commands, with(kPinLabel, outward(side)));
    return textAt + textWidth(commands, kPinLabel);
  }

  void drawPart(PartLayout& layout) {
    const Part& part = *layout.part;
    const Side side = layout.side;
    double innerNames = 0;
    for (const PinWire& wire : part.wires) {
      innerNames = std::max(innerNames, textWidth(wire.terminal, kSmall));
    }
    double outerNames = 0;
    for (const Tie& tie : part.ties) {
      outerNames = std::max(outerNames, textWidth(tie.terminal, kSmall));
    }
    double middle = textWidth(part.title, kPartTitle);
    for (const std::string& note : part.notes) middle = std::max(middle, textWidth(note, kSmall));
    const double innerColumn = kPartPadding + innerNames + 2 * kPartPadding;
    // Without ties the outer column vanishes. With 3-character terminals on both sides (20.46
    // wide) and a 60-wide middle the box is 38.46 + 60 + 12 + 38.46 = 148.92 across.
    const double outerColumn = outerNames > 0 ? 2 * kPartPadding + outerNames + kPartPadding : 0;
    layout.width = innerColumn + middle + 2 * kPartPadding + outerColumn;

    // Leaves 3 free of each half row, so a one-row part is 26 high and parts on neighbouring rows
    // keep 6 apart.
    const double top = rowY(layout.top) - kPitch / 2 + 3;
    const double bottom = rowY(layout.bottom) + kPitch / 2 - 3;
    const double inner = layout.inner;
    const double outer = inner + layout.width;
    const Rect box = sideRect(side, inner, outer, top, bottom);
    const Canvas::Owner owner = canvas_.newOwner();
    canvas_.rect(box, kPartFill, kInk, 2, 4);
    canvas_.solid(box, owner);

    for (const PinWire& wire : part.wires) {
      const double y = rowY(rowOf(wire.physical));
      const NetLook& look = lookOf(wire.net);
      const std::string label = pinLabel(wire);
      canvas_.wire({{sideX(side, 0), y}, {sideX(side, inner), y}}, look.style, netId(wire.net),
                   label + " to " + part.title + " " + wire.terminal);
      canvas_.text(sideX(side, kLabelGap), y - 6, label, with(kPinLabel, outward(side)));
      canvas_.text(sideX(side, inner + kPartPadding), y + 4, wire.terminal,
                   with(kSmall, outward(side)), owner);
    }

    const double centre = inner + innerColumn + middle / 2 + kPartPadding;
    const double lines = 1 + static_cast<double>(part.notes.size());
    // Centres lines set 16 apart around the box's middle: a title with two notes gets baselines at
    // -12, 4 and 20 from it.
    double baseline = (top + bottom) / 2 - (lines - 1) * 8 + 4;
    canvas_.text(sideX(side, centre), baseline, part.title, kPartTitle, owner);
    for (const std::string& note : part.notes) {
      baseline += 16;
      canvas_.text(sideX(side, centre), baseline, note, {11, false, Anchor::Middle, kInk}, owner);
    }

    int row = layout.top;
    for (const Tie& tie : part.ties) {
      // Follows the order of the ties, not the rows of the wires; placeRows has made room for
      // them.
      const double y = rowY(row++);
      canvas_.text(sideX(side, outer - kPartPadding), y + 4, tie.terminal,
                   with(kSmall, inward(side)), owner);
      if (tie.net == Net::Ground) {
        const double at = outer + kGroundStub;
        canvas_.wire({{sideX(side, outer), y}, {sideX(side, at), y}}, lookOf(Net::Output).style,
                     netId(Net::Ground), part.title + " " + tie.terminal + " to ground");
        groundSymbol(canvas_, side, {sideX(side, at), y});
      } else {
        // Ties to any net but ground go to the 3V3 rail. They wait here because the lane lies
        // beyond the whole side, whose reach is not known until all its parts are drawn.
        supplyTies_[side].push_back({sideX(side, outer), y, part.title + " " + tie.terminal});
      }
    }
  }

  struct SupplyTie {
    double x;
    double y;
    std::string title;
  };

  // 3V3 leaves pin 36 for a rail along the top; each side that needs it takes a lane down its
  // outer edge, beyond everything else, and feeds its parts' supply terminals from the outside.
  void drawSupply() {
    const NetLook& look = lookOf(Net::Power3v3);
    const int net = netId(Net::Power3v3);
    const Side pinSide = sideOf(k3v3OutPin);
    const double pinY = rowY(rowOf(k3v3OutPin));
    // The riser stands at the end of the label zone, which drawSide must have set. Pin 36 is row
    // 4, so it climbs from y = 128 to the rail at -122, past pins 37 to 40, none of them a GPIO
    // with a load.
    const double riser = labelZone_[pinSide];
    const double riserX = sideX(pinSide, riser);
    canvas_.text(sideX(pinSide, kLabelGap), pinY - 6, supplyLabel(),
                 with(kPinLabel, outward(pinSide)));
    canvas_.wire({{sideX(pinSide, 0), pinY}, {riserX, pinY}, {riserX, kRailY}}, look.style, net,
                 supplyLabel());

    double railLeft = riserX;
    double railRight = riserX;
    for (const Side side : {Side::Left, Side::Right}) {
      std::vector<SupplyTie>& ties = supplyTies_[side];
      if (ties.empty()) continue;
      std::sort(ties.begin(), ties.end(),
                [](const SupplyTie& a, const SupplyTie& b) { return a.y < b.y; });
      const double laneX = sideX(side, reach_[side] + kPartGap);
      railLeft = std::min(railLeft, laneX);
      railRight = std::max(railRight, laneX);
      // After sorting, the last tie is the lowest, so one wire from the rail reaches all of them.
      canvas_.wire({{laneX, kRailY}, {laneX, ties.back().y}}, look.style, net, "3V3 rail");
      for (const SupplyTie& tie : ties) {
        canvas_.wire({{tie.x, tie.y}, {laneX, tie.y}}, look.style, net, tie.title + " to 3V3");
        // A dot marks a branch; at the last tie the lane merely turns a corner.
        if (&tie != &ties.back()) canvas_.circle({laneX, tie.y}, 4, look.style.colour, "none", 0);
      }
    }
    canvas_.wire({{railLeft, kRailY}, {railRight, kRailY}}, look.style, net, "3V3 rail");
    // The riser meets the rail in a T only when the rail runs on to both sides; otherwise there is
    // no branch to mark.
    if (railLeft < riserX && railRight > riserX) {
      canvas_.circle({riserX, kRailY}, 4, look.style.colour, "none", 0);
    }
    canvas_.text(0, kRailY - 8, "3V3 rail, from pin " + std::to_string(k3v3OutPin),
                 {12, true, Anchor::Middle, kInk});
    left_ = railLeft;
    right_ = railRight;
  }

  // left_ starts from the riser on the right, so with no lane on the left the side's own reach
  // decides. at() demands that drawSide has run for the left side.
  double leftEdge() const { return std::min(left_, sideX(Side::Left, reach_.at(Side::Left))); }

  void drawTitle() {
    const double x = leftEdge();
    canvas_.text(x, kRailY - 62, pictureTitle(plan_), {18, true, Anchor::Start, kInk});
    const auto gpios = [](const std::vector<OutputLoad>& outputs) {
      std::string text;
      for (const OutputLoad& output : outputs) {
        text += (text.empty() ? "GP" : ", GP") + std::to_string(output.gpio);
      }
      return text;
    };
    canvas_.text(x, kRailY - 38,
                 "BME280 on I2C" + std::to_string(plan_.i2cController) + ", outputs 1 to 3 on " +
                     gpios(plan_.outputs) + ", Bluetooth module on UART" +
                     std::to_string(plan_.linkUart),
                 {13, false, Anchor::Start, kInk});
  }

  void drawLegend() {
    const std::vector<Net> nets{Net::Power3v3,  Net::Ground,  Net::Sda,
                                Net::Scl,       Net::LinkTx,  Net::LinkRx,
                                Net::LinkState, Net::LinkKey, Net::Output};
    const double x = leftEdge();
    const double columnWidth = std::max(360.0, (right_ - x) / 2);
    const double top = kBoardBottom + 44;
    canvas_.text(x, top, "Wires", {13, true, Anchor::Start, kInk});
    for (size_t i = 0; i < nets.size(); ++i) {
      const NetLook& look = lookOf(nets[i]);
      const double left = x + static_cast<double>(i % 2) * columnWidth;
      const double y = top + 24 + static_cast<double>(i / 2) * 24;
      canvas_.wire({{left, y}, {left + 48, y}}, look.style, 200 + static_cast<int>(i), look.legend);
      canvas_.text(left + 58, y + 4, look.legend, kPinLabel);
    }

    double y = top + 24 + static_cast<double>((nets.size() + 1) / 2) * 24 + 16;
    canvas_.wire({{x, y}, {x + 38, y}}, lookOf(Net::Output).style, 300, "ground symbol");
    groundSymbol(canvas_, Side::Right, {x + 38, y});
    std::string grounds;
    for (const HeaderPin& pin : kPicoWHeader) {
      if (pin.kind == PinKind::Ground) {
        grounds += (grounds.empty() ? "" : ", ") + std::to_string(pin.physical);
      }
    }
    canvas_.text(x + 58, y + 4, "ground: any GND pin (" + grounds + ")", kPinLabel);
    const std::string sdo = plan_.sensorAddress == bme280::kAddressSdoLow ? "GND" : "3V3";
    const std::vector<std::string> notes{
        "LED: long leg (anode) toward the resistor, short leg (cathode) to ground",
        "BME280: CSB to 3V3 selects I2C; SDO to " + sdo + " sets address " +
            (plan_.sensorAddress == bme280::kAddressSdoLow ? "0x76" : "0x77"),
        "Pico W seen from above, USB at the top; filled pads are the pins in use",
    };
    for (const std::string& note : notes) {
      y += 22;
      canvas_.text(x, y + 4, note, kPinLabel);
    }
  }

  const WiringPlan& plan_;
  Canvas canvas_;
  std::map<uint8_t, bool> used_;
  std::map<Side, double> reach_;
  std::map<Side, double> labelZone_;
  std::map<Side, std::vector<SupplyTie>> supplyTies_;
  // Ends of the supply rail, set by drawSupply; the title and legend must come after it.
  double left_ = 0;
  double right_ = 0;
};

}  // namespace

// The map is built on the first call and kept, so the returned reference stays valid. A Net
// without an entry makes at() throw std::out_of_range, so a new net needs a row here. Dash
// patterns tell nets apart without colour; the two solid ones differ in width, 3 against 2.
const NetLook& lookOf(Net net) {
  static const std::map<Net, NetLook> kLooks{
      {Net::Power3v3, {{"#c62828", 3, ""}, "3V3 supply", "red, solid"}},
      {Net::Ground, {{"#000000", 3, "10 3 2 3"}, "ground (GND)", "black, dash-dot"}},
      {Net::Sda, {{"#1565c0", 3, "8 4"}, "I2C data (SDA)", "blue, dashed"}},
      {Net::Scl, {{"#b35900", 3, "2 3"}, "I2C clock (SCL)", "orange, dotted"}},
      {Net::LinkTx, {{"#2e7d32", 3, "14 4"}, "UART TX: Pico to module RXD", "green, long dashes"}},
      {Net::LinkRx,
       {{"#6a1b9a", 3, "12 3 2 3 2 3"}, "UART RX: module TXD to Pico", "purple, dash-dot-dot"}},
      {Net::LinkState,
       {{"#00695c", 3, "16 4 5 4"}, "link state: module STATE to Pico", "teal, long-short"}},
      {Net::LinkKey,
       {{"#ad1457", 3, "3 3 3 9"}, "set-up: Pico to module KEY", "pink, dot-dot-gap"}},
      {Net::Output, {{"#424242", 2, ""}, "output to resistor, LED, ground", "grey, thin solid"}},
  };
  return kLooks.at(net);
}

// The canvas is returned by value, so the plan need not outlive this call.
Canvas drawWiring(const WiringPlan& plan) {
  return Layout(plan).draw();
}

Canvas drawNoPicture(const WiringPlan& plan, const std::string& why) {
  Canvas canvas;
  canvas.text(0, 0, pictureTitle(plan), {18, true, Anchor::Start, kInk});
  canvas.text(0, 30, "No picture could be drawn for this wiring:", kPinLabel);
  // The reason in lines of a readable width, broken between words.
  constexpr size_t kLineLength = 88;
  double baseline = 54;
  std::string line;
  size_t at = 0;
  while (at < why.size()) {
    size_t end = why.find(' ', at);
    if (end == std::string::npos) end = why.size();
    const std::string word = why.substr(at, end - at);
    if (!line.empty() && line.size() + 1 + word.size() > kLineLength) {
      canvas.text(0, baseline, line, kPinLabel);
      baseline += 18;
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  if (!line.empty()) canvas.text(0, baseline, line, kPinLabel);
  canvas.text(0, baseline + 30, "The pin tables in README.md still hold.", kPinLabel);
  return canvas;
}

std::string pictureTitle(const WiringPlan& plan) {
  return plan.profileName + ": wiring on a Raspberry Pi Pico W";
}

}  // namespace orvane::wiring
