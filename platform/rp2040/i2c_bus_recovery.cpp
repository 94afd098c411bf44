#include "i2c_bus_recovery.h"

#include <initializer_list>

#include "pin_mux.h"
#include "registers/sio.h"
#include "time_base.h"

namespace platform::rp2040 {
namespace {

// Half a standard-mode clock period; the pull-ups alone raise the lines well within it.
constexpr uint64_t kHalfPeriodUs = 5;
constexpr unsigned kMaxClocks = 9;

void waitUs(uint64_t us) {
  const uint64_t end = microsecondsSinceBoot() + us;
  while (microsecondsSinceBoot() < end) {
  }
}

bool high(uint8_t pin) {
  return (readReg(sio::GPIO_IN) & bit(pin)) != 0;
}

// Open drain by hand: the output latch stays low and only the driver is switched, so a line is
// either pulled low or let go to its pull-up; it is never driven high against a device.
void pullLow(uint8_t pin) {
  writeReg(sio::GPIO_OE_SET, bit(pin));
}
void release(uint8_t pin) {
  writeReg(sio::GPIO_OE_CLR, bit(pin));
}

}  // namespace

bool recoverI2cBus(uint8_t sdaPin, uint8_t sclPin) {
  for (const uint8_t pin : {sdaPin, sclPin}) {
    writeReg(sio::GPIO_OE_CLR, bit(pin));
    writeReg(sio::GPIO_OUT_CLR, bit(pin));
    configurePad(pin, kPadBase | pads_bank0::GPIO_PUE);
    selectFunction(pin, io_bank0::FUNCSEL_SIO);
  }
  waitUs(kHalfPeriodUs);
  if (high(sdaPin)) return true;

  for (unsigned clock = 0; clock < kMaxClocks && !high(sdaPin); ++clock) {
    pullLow(sclPin);
    waitUs(kHalfPeriodUs);
    release(sclPin);
    waitUs(kHalfPeriodUs);
  }
  // STOP: SDA rises while SCL is high.
  pullLow(sclPin);
  waitUs(kHalfPeriodUs);
  pullLow(sdaPin);
  waitUs(kHalfPeriodUs);
  release(sclPin);
  waitUs(kHalfPeriodUs);
  release(sdaPin);
  waitUs(kHalfPeriodUs);
  return high(sdaPin);
}

}  // namespace platform::rp2040
