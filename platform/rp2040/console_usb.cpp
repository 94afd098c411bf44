// The console over our USB device stack: a CDC-ACM port driven from the controller's
// interrupt, so enumeration and the host's reads go on whatever the application is doing.
#include <cstdint>

#include "backend.h"
#include "registers/m0plus.h"
#include "time_base.h"
#include "usb/cdc_acm.h"
#include "usb/console_device.h"
#include "usb/usb_device_controller.h"
#include "usb_console.h"

namespace platform::rp2040 {

namespace {

// SYSINFO CHIP_ID: manufacturer, part and revision of the chip. The RP2040 holds no unique id
// of its own (a board's lives in its flash chip, out of reach while code runs from it), so the
// serial number names the chip revision.
constexpr RegisterAddress SYSINFO_BASE = 0x40000000;
constexpr RegisterAddress CHIP_ID = SYSINFO_BASE + 0x00;

usb::CdcAcmFunction consolePort(usb::kConsoleLayout);
usb::UsbDeviceController controller(usb::consoleDescriptors(), consolePort);

}  // namespace

void startUsbConsole() {
  usb::setConsoleSerialNumber(readReg(CHIP_ID));
  controller.start();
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
  const size_t taken = rp2040::consolePort.offer(data, length);
  if (taken > 0) {
    rp2040::usb::UsbDeviceController::InterruptGuard guard;
    rp2040::consolePort.pump();
  }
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
