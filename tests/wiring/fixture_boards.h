// Two boards frozen for the wiring tool's tests: the two profiles as they stood when these
// tests were written. The tests that expect particular pins, header positions or messages draw
// these, so moving a pin of a real board (boards/build_profile.h) touches no test here; the
// tests that hold for any board draw every real profile as well.
#pragma once

#include <array>

#include "build_profile.h"

namespace orvane::wiring::fixture {

inline constexpr SerialLinkWiring kLink{.txPin = 4, .rxPin = 5, .statePin = 6, .keyPin = 7};

inline constexpr std::array<BuildProfile, 2> kBoards{{
    {
        .name = "Orvane",
        .outputPins = {1, 0, 2},
        .outputSetupOrder = {1, 2, 3},
        .i2cController = 0,
        .sdaPin = 20,
        .sclPin = 21,
        .sensorAddress = bme280::kAddressSdoLow,
        .recordLayout = RecordLayout::FixedFieldsWithOutputs,
        .link = kLink,
    },
    {
        .name = "Orvane_I2C1",
        .outputPins = {20, 22, 21},
        .outputSetupOrder = {1, 3, 2},
        .i2cController = 1,
        .sdaPin = 18,
        .sclPin = 19,
        .sensorAddress = bme280::kAddressSdoLow,
        .recordLayout = RecordLayout::NumbersRunTogether,
        .link = kLink,
    },
}};

static_assert(soundProfile(kBoards[0]) && soundProfile(kBoards[1]));

}  // namespace orvane::wiring::fixture
