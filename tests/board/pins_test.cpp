// The board's GPIOs and its refusal of pins that do not exist or cannot be routed.
#include "pins.h"

#include <Arduino.h>
#include <Wire.h>
#include <gtest/gtest.h>

namespace {

TEST(Pins, ReadBackWhatTheirModeAndLatchGive) {
  host::resetPins();
  EXPECT_EQ(digitalRead(5), LOW) << "an input nobody drives is held low by its pull-down";
  pinMode(5, INPUT_PULLUP);
  EXPECT_EQ(digitalRead(5), HIGH);
  pinMode(5, OUTPUT);
  EXPECT_EQ(digitalRead(5), LOW);
  digitalWrite(5, HIGH);
  EXPECT_EQ(digitalRead(5), HIGH);
  pinMode(5, OUTPUT);  // making it an output again drives it low again
  EXPECT_EQ(digitalRead(5), LOW);
  digitalWrite(29, HIGH);  // the latch of an input...
  EXPECT_EQ(digitalRead(29), LOW);
  pinMode(29, OUTPUT);  // ...is not what an output drives
  EXPECT_EQ(digitalRead(29), LOW);
}

TEST(PinsDeathTest, APinThatDoesNotExistStopsTheBoard) {
  EXPECT_EXIT(pinMode(30, OUTPUT), testing::ExitedWithCode(2),
              "gpio: GP30 does not exist \\(GP0 to GP29\\)");
  EXPECT_EXIT(digitalWrite(255, HIGH), testing::ExitedWithCode(2), "GP255 does not exist");
  EXPECT_EXIT(digitalRead(30), testing::ExitedWithCode(2), "GP30 does not exist");
}

TEST(PinsDeathTest, AnI2cPinTheControllerCannotRouteStopsTheBoard) {
  EXPECT_EXIT(Wire.setSDA(21), testing::ExitedWithCode(2), "i2c0: GP21 cannot be SDA");
  EXPECT_EXIT(Wire1.setSCL(18), testing::ExitedWithCode(2), "i2c1: GP18 cannot be SCL");
}

}  // namespace
