// The Raspberry Pi Pico W board, what it adds to the RP2040 on it: the 40-pin header and which
// GPIOs it brings out, the crystal and the flash. Facts of the board, the same for every node
// built on it; the build profiles check their wiring against the header at compile time, the
// wiring tool draws it, and the build hands the crystal and the flash size to the chip's
// backend (boards/CMakeLists.txt reads them from here).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace orvane::pico_w {

// The crystal on XIN/XOUT, which the chip's clock tree is built up from.
inline constexpr uint32_t kCrystalHz = 12'000'000;
// The QSPI flash the images are linked into.
inline constexpr uint32_t kFlashKiB = 2048;

// The header as seen from above with the USB socket at the top: physical pins 1..20 run down
// the left edge, 21..40 up the right edge.

enum class PinKind : uint8_t { Gpio, Ground, Power3v3Out, Other };

struct HeaderPin {
  uint8_t physical;
  PinKind kind;
  int8_t gpio;  // -1 where the pin is no GPIO
  const char* name;
};

inline constexpr int kPinsPerSide = 20;
inline constexpr uint8_t k3v3OutPin = 36;

// clang-format off
inline constexpr std::array<HeaderPin, 40> kPicoWHeader{{
    {1, PinKind::Gpio, 0, "GP0"},         {2, PinKind::Gpio, 1, "GP1"},
    {3, PinKind::Ground, -1, "GND"},      {4, PinKind::Gpio, 2, "GP2"},
    {5, PinKind::Gpio, 3, "GP3"},         {6, PinKind::Gpio, 4, "GP4"},
    {7, PinKind::Gpio, 5, "GP5"},         {8, PinKind::Ground, -1, "GND"},
    {9, PinKind::Gpio, 6, "GP6"},         {10, PinKind::Gpio, 7, "GP7"},
    {11, PinKind::Gpio, 8, "GP8"},        {12, PinKind::Gpio, 9, "GP9"},
    {13, PinKind::Ground, -1, "GND"},     {14, PinKind::Gpio, 10, "GP10"},
    {15, PinKind::Gpio, 11, "GP11"},      {16, PinKind::Gpio, 12, "GP12"},
    {17, PinKind::Gpio, 13, "GP13"},      {18, PinKind::Ground, -1, "GND"},
    {19, PinKind::Gpio, 14, "GP14"},      {20, PinKind::Gpio, 15, "GP15"},
    {21, PinKind::Gpio, 16, "GP16"},      {22, PinKind::Gpio, 17, "GP17"},
    {23, PinKind::Ground, -1, "GND"},     {24, PinKind::Gpio, 18, "GP18"},
    {25, PinKind::Gpio, 19, "GP19"},      {26, PinKind::Gpio, 20, "GP20"},
    {27, PinKind::Gpio, 21, "GP21"},      {28, PinKind::Ground, -1, "GND"},
    {29, PinKind::Gpio, 22, "GP22"},      {30, PinKind::Other, -1, "RUN"},
    {31, PinKind::Gpio, 26, "GP26"},      {32, PinKind::Gpio, 27, "GP27"},
    {33, PinKind::Ground, -1, "GND"},     {34, PinKind::Gpio, 28, "GP28"},
    {35, PinKind::Other, -1, "ADC_VREF"}, {36, PinKind::Power3v3Out, -1, "3V3(OUT)"},
    {37, PinKind::Other, -1, "3V3_EN"},   {38, PinKind::Ground, -1, "GND"},
    {39, PinKind::Other, -1, "VSYS"},     {40, PinKind::Other, -1, "VBUS"},
}};
// clang-format on

enum class Side : uint8_t { Left, Right };

// physical in 1..40
constexpr const HeaderPin& headerPin(uint8_t physical) {
  return kPicoWHeader.at(physical - 1U);
}

// Empty for GPIOs the header does not bring out (GP23..GP25 and GP29 serve the radio and
// the board itself).
constexpr std::optional<uint8_t> physicalPinOfGpio(uint8_t gpio) {
  for (const HeaderPin& pin : kPicoWHeader) {
    if (pin.kind == PinKind::Gpio && pin.gpio == gpio) return pin.physical;
  }
  return std::nullopt;
}

constexpr bool onHeader(uint8_t gpio) {
  return physicalPinOfGpio(gpio).has_value();
}

constexpr Side sideOf(uint8_t physical) {
  return physical <= kPinsPerSide ? Side::Left : Side::Right;
}

// Position from the top of the header, 0..19, on the pin's own side.
constexpr int rowOf(uint8_t physical) {
  return sideOf(physical) == Side::Left ? physical - 1 : 2 * kPinsPerSide - physical;
}

}  // namespace orvane::pico_w
