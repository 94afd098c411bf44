// The console over our USB device stack: a CDC-ACM port driven from the controller's
// interrupt, so enumeration and the host's reads go on whatever the application is doing.
#include <cstdint>

#include "backend.h"
#include "cdc_acm.h"
#include "console_device.h"
#include "device.h"
#include "registers/m0plus.h"
#include "time_base.h"
#include "usb/usb_device_controller.h"
#include "usb_console.h"

namespace platform::rp2040 {

namespace {

// SYSINFO CHIP_ID: manufacturer, part and revision of the chip. The RP2040 holds no unique id
// of its own (a board's lives in its flash chip, out of reach while code runs from it), so the
// serial number names the chip revision.
constexpr RegisterAddress SYSINFO_BASE = 0x40000000;
constexpr RegisterAddress CHIP_ID = SYSINFO_BASE + 0x00;

// The chip id as 8 upper-case hex digits.
void setSerialNumberFromChipId() {
  constexpr char kHex[] = "0123456789ABCDEF";
  const uint32_t id = readReg(CHIP_ID);
  char digits[8];
  for (unsigned i = 0; i < sizeof digits; ++i) digits[i] = kHex[(id >> (28 - 4 * i)) & 0xF];
  usb::setConsoleSerialNumber({digits, sizeof digits});
}

usb::CdcAcmFunction consolePort(usb::kConsoleLayout);
UsbDeviceController controller;
usb::Device device(usb::consoleDescriptors(), consolePort, controller, controller);

}  // namespace

void startUsbConsole() {
  setSerialNumberFromChipId();
  controller.start(device);
}

}  // namespace platform::rp2040

extern "C" void isr_usbctrl() {
  platform::rp2040::controller.handleInterrupt();
}

namespace platform::console {

bool isOpen() {
  return rp2040::consolePort.open();
}

size_t offer(const uint8_t* data, size_t length) {
  // The host closing the port empties the ring from the interrupt; held off, it cannot land
  // between the ring's copy and its new head.
  rp2040::UsbDeviceController::InterruptGuard guard;
  const size_t taken = rp2040::consolePort.offer(data, length);
  if (taken > 0) rp2040::consolePort.pump();
  return taken;
}

void waitWritable(uint32_t maxMs) {
  // The interrupt drains the ring; this only watches for room, the port closing, or the time
  // running out.
  const uint64_t start = rp2040::microsecondsSinceBoot();
  const uint64_t limit = static_cast<uint64_t>(maxMs) * 1000U;
  while (rp2040::consolePort.open() && rp2040::consolePort.room() == 0 &&
         rp2040::microsecondsSinceBoot() - start < limit) {
  }
}

}  // namespace platform::console
