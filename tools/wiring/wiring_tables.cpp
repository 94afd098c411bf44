#include "wiring_tables.h"

#include <algorithm>
#include <map>

#include "wiring_diagram.h"

namespace orvane::wiring {

namespace {

// `order` is a number of its own because the pin text would sort wrongly, "10" before "4", and can
// also be a phrase such as "any of ...".
struct Row {
  int order;  // physical pin, ties after every pin
  std::string pin;
  std::string signal;
  std::string goesTo;
  std::string wire;
};

std::string physicalOf(uint8_t gpio) {
  return "GP" + std::to_string(gpio) + " (pin " +
         std::to_string(physicalPinOfGpio(gpio).value_or(0)) + ")";
}

std::string commandsOf(const OutputLoad& output) {
  // Gives `"2" on, "3" off` for the first output. The leading std::string makes + append; a
  // literal plus a char would be pointer arithmetic.
  return std::string("\"") + output.onCommand + "\" on, \"" + output.offCommand + "\" off";
}

// Must give the same form as addressText in the plan, which is local to its own file, so that
// tables and part notes show an address alike.
std::string hex(uint8_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return std::string("0x") + kDigits[value >> 4] + kDigits[value & 0xF];
}

std::string signalOf(const PinWire& wire) {
  const HeaderPin& pin = headerPin(wire.physical);
  // A wire without a function, such as a part's ground, shows the pin name alone.
  return wire.function.empty() ? pin.name : std::string(pin.name) + ", " + wire.function;
}

// Wires and outputs get a row each, while ties are collected by net and end up in two shared rows,
// one for 3V3 and one for ground.
std::vector<Row> rowsOf(const WiringPlan& plan) {
  std::vector<Row> rows;
  std::vector<std::string> supplied;
  std::vector<std::string> grounded;
  for (const Part* part : {&plan.sensor, &plan.linkModule}) {
    for (const PinWire& wire : part->wires) {
      rows.push_back({wire.physical, std::to_string(wire.physical), signalOf(wire),
                      part->title + " " + wire.terminal, lookOf(wire.net).inWords});
    }
    // Any net other than Power3v3 counts as ground here, which fits because a Tie holds only those
    // two. With the sensor at 0x76 its SDO lands in `grounded`, at 0x77 in `supplied`.
    for (const Tie& tie : part->ties) {
      (tie.net == Net::Power3v3 ? supplied : grounded).push_back(part->title + " " + tie.terminal);
    }
  }
  for (const OutputLoad& output : plan.outputs) {
    rows.push_back({output.physical, std::to_string(output.physical),
                    "GP" + std::to_string(output.gpio) + ", output " +
                        std::to_string(output.number) + " (" + commandsOf(output) + ")",
                    std::to_string(kSeriesResistorOhms) + " \u03a9 resistor, then LED anode",
                    lookOf(Net::Output).inWords});
    // The LED's far end has no header pin of its own in the plan, so it joins the ties in the
    // ground row.
    grounded.push_back("LED " + std::to_string(output.number) + " cathode");
  }
  const auto join = [](const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
  };
  // Sorted by its real pin number, so the supply row stands among the signal rows rather than at
  // the end.
  rows.push_back({k3v3OutPin, std::to_string(k3v3OutPin), headerPin(k3v3OutPin).name,
                  join(supplied), lookOf(Net::Power3v3).inWords});
  // Lists all ground pins of the header, including those the parts' own ground wires already use,
  // as a ground pin can be shared.
  std::string grounds;
  for (const HeaderPin& pin : kPicoWHeader) {
    if (pin.kind == PinKind::Ground) {
      grounds += (grounds.empty() ? "" : ", ") + std::to_string(pin.physical);
    }
  }
  // 100 lies beyond the header's 40 pins, which keeps this row last after the sort.
  rows.push_back({100, "any of " + grounds, "GND", join(grounded), "ground symbol"});
  std::stable_sort(rows.begin(), rows.end(),
                   [](const Row& a, const Row& b) { return a.order < b.order; });
  return rows;
}

std::string comparison(const std::vector<WiringPlan>& plans) {
  std::vector<std::pair<std::string, std::vector<std::string>>> lines;
  const auto add = [&](const std::string& what, auto cell) {
    std::vector<std::string> cells;
    for (const WiringPlan& plan : plans) cells.push_back(cell(plan));
    lines.push_back({what, cells});
  };
  add("BME280 SDA / SCL", [](const WiringPlan& plan) {
    const auto pin = [](const PinWire& wire) {
      return std::string(headerPin(wire.physical).name) + " (pin " + std::to_string(wire.physical) +
             ")";
    };
    return "I2C" + std::to_string(plan.i2cController) + ": " + pin(plan.sensor.wires[0]) + " / " +
           pin(plan.sensor.wires[1]);
  });
  add("BME280 address", [](const WiringPlan& plan) {
    return hex(plan.sensorAddress) + " (SDO to " +
           (plan.sensorAddress == bme280::kAddressSdoLow ? "GND" : "3V3") + ")";
  });
  for (size_t i = 0; i < plans.front().outputs.size(); ++i) {
    add("output " + std::to_string(i + 1) + " (" + commandsOf(plans.front().outputs[i]) + ")",
        [i](const WiringPlan& plan) { return physicalOf(plan.outputs[i].gpio); });
  }
  add("Bluetooth module RXD / TXD / STATE / KEY", [](const WiringPlan& plan) {
    return "UART" + std::to_string(plan.linkUart) + ": " + physicalOf(plan.link.txPin) + " / " +
           physicalOf(plan.link.rxPin) + " / " + physicalOf(plan.link.statePin) + " / " +
           physicalOf(plan.link.keyPin);
  });

  std::string out = "| |";
  std::string rule = "|---|";
  for (const WiringPlan& plan : plans) {
    out += " `" + plan.profileName + "` |";
    rule += "---|";
  }
  out += "\n" + rule + "\n";
  for (const auto& [what, cells] : lines) {
    out += "| " + what + " |";
    for (const std::string& cell : cells) out += " " + cell + " |";
    out += "\n";
  }
  return out;
}

}  // namespace

std::string wiringReadme(const std::vector<WiringPlan>& plans) {
  std::string out =
      "<!-- Written by tools/wiring from the build profiles; run scripts/update-wiring.sh "
      "after changing them. -->\n"
      "# Wiring\n\n"
      "How to wire a Raspberry Pi Pico W for each image. The pictures and tables are drawn from\n"
      "the board descriptions (`boards/build_profile.h`, the Bluetooth module's pins among\n"
      "them), the same constants the images are built from; a test fails when they no longer\n"
      "match.\n\n"
      "Pin numbers are the Pico W's physical header pins: 1 to 20 down the left edge, 21 to 40\n"
      "up the right edge, seen from above with the USB socket at the top.\n\n";
  out += comparison(plans);
  for (const WiringPlan& plan : plans) {
    out += "\n## `" + plan.profileName + "`\n\n";
    // The link expects the picture beside the README under the profile's exact name.
    out += "![" + pictureTitle(plan) + "](" + plan.profileName + ".svg)\n\n";
    out += "| Pico W pin | Signal | Goes to | Wire in the picture |\n|---|---|---|---|\n";
    for (const Row& row : rowsOf(plan)) {
      out += "| " + row.pin + " | " + row.signal + " | " + row.goesTo + " | " + row.wire + " |\n";
    }
  }
  // About 4 mA follows from 3.3 V less roughly 2 V across a red LED, over 330 Ω. Only the
  // resistance is taken from the constant; the current is fixed text and has to be changed along
  // with it.
  out += "\nEach output drives its LED through a " + std::to_string(kSeriesResistorOhms) +
         " \u03a9 resistor (about 4 mA for a red LED), as an example load.\n"
         "The BME280's CSB goes to 3V3 to select I2C; SDO sets the address's lowest bit.\n"
         "The node raises the module's KEY (EN on many breakout boards) only at start-up, to set\n"
         "the module up; it is low, data mode, the rest of the time.\n";
  return out;
}

}  // namespace orvane::wiring
