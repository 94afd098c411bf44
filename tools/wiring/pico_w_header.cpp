/*
 * Lookups over the header table: pin number to entry, side and row, and GPIO back to pin.
 */
#include "pico_w_header.h"

namespace orvane::wiring {

const HeaderPin& headerPin(uint8_t physical) {
  return kPicoWHeader.at(physical - 1U);
}

std::optional<uint8_t> physicalPinOfGpio(uint8_t gpio) {
  for (const HeaderPin& pin : kPicoWHeader) {
    if (pin.kind == PinKind::Gpio && pin.gpio == gpio) return pin.physical;
  }
  return std::nullopt;
}

Side sideOf(uint8_t physical) {
  return physical <= kPinsPerSide ? Side::Left : Side::Right;
}

int rowOf(uint8_t physical) {
  // Right-hand pins count upward, so pin 40 is row 0 and pin 21 row 19.
  return sideOf(physical) == Side::Left ? physical - 1 : 2 * kPinsPerSide - physical;
}

}  // namespace orvane::wiring
