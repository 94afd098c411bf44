#include "wiring_tables.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture_boards.h"
namespace orvane::wiring {
namespace {

std::string readme() {
  std::vector<WiringPlan> plans;
  for (const BuildProfile& profile : fixture::kBoards) {
    plans.push_back(planWiring(profile));
  }
  return wiringReadme(plans);
}

TEST(WiringTables, ShowEachPictureWithItsConnections) {
  const std::string text = readme();
  // Pin 36 feeds several terminals, and these share one row.
  const std::vector<std::string> lines{
      "](Orvane.svg)",
      "](Orvane_I2C1.svg)",
      "| 26 | GP20, I2C0 SDA | BME280 breakout SDA | blue, dashed |",
      "| 24 | GP18, I2C1 SDA | BME280 breakout SDA | blue, dashed |",
      "| 29 | GP22, output 2 (\"4\" on, \"5\" off) | 330 \u03a9 resistor, then LED anode |",
      "| 6 | GP4, UART1 TX | Bluetooth module RXD |",
      "| 36 | 3V3(OUT) | BME280 breakout VCC, BME280 breakout CSB, Bluetooth module VCC |",
      "| output 2 (\"4\" on, \"5\" off) | GP0 (pin 1) | GP22 (pin 29) |",
  };
  for (const std::string& line : lines) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
}

TEST(WiringTables, ListThePinsOfEachProfileInHeaderOrder) {
  const std::string text = readme();
  // The first profile has rows for some of the same pins, so each search below starts at the
  // second heading.
  const size_t second = text.find("## `Orvane_I2C1`");
  ASSERT_NE(second, std::string::npos);
  const size_t pin6 = text.find("| 6 |", second);
  const size_t pin23 = text.find("| 23 |", second);
  const size_t pin29 = text.find("| 29 |", second);
  const size_t pin36 = text.find("| 36 |", second);
  EXPECT_LT(pin6, pin23);
  EXPECT_LT(pin23, pin29);
  EXPECT_LT(pin29, pin36);
}

}  // namespace
}  // namespace orvane::wiring
