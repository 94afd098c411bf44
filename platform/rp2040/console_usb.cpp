// The console over our USB device stack: a CDC-ACM port driven from the controller's
// interrupt, so enumeration and the host's reads go on whatever the application is doing.
#include <cstdint>

#include "backend.h"
#include "boot_rom.h"
#include "cdc_acm.h"
#include "console_device.h"
#include "device.h"
#include "flash_unique_id.h"
#include "registers/m0plus.h"
#include "registers/timer.h"
#include "time_base.h"
#include "usb/usb_device_controller.h"
#include "usb_console.h"

namespace platform::rp2040 {

namespace {

// The serial number is the flash's unique ID in hex: the one identity that differs from board
// to board (the chip's own CHIP_ID is the same on every chip of a revision, and SYSINFO is
// still held in reset here).
void setSerialNumberFromFlash() {
  FlashUniqueId id{};
  if (!readFlashUniqueId(id)) id = {};
  constexpr char kHex[] = "0123456789ABCDEF";
  char digits[2 * id.size()];
  for (size_t i = 0; i < id.size(); ++i) {
    digits[2 * i] = kHex[id[i] >> 4];
    digits[2 * i + 1] = kHex[id[i] & 0xF];
  }
  usb::setConsoleSerialNumber({digits, sizeof digits});
}

// Upload tools ask for the USB boot loader by opening the port at 1200 baud and dropping DTR.
constexpr uint32_t kRebootBaud = 1200;
// The reboot waits for the request's status stage to reach the host.
constexpr unsigned kRebootAlarm = 1;
constexpr uint32_t kRebootDelayUs = 10'000;

void onLineState(const usb::CdcAcmFunction::LineCoding& coding, bool dtr) {
  if (coding.baud != kRebootBaud || dtr) return;
  writeReg(timer::alarm(kRebootAlarm), readReg(timer::TIMERAWL) + kRebootDelayUs);
  setBits(timer::INTE, bit(kRebootAlarm));
  m0plus::enableIrq(m0plus::Irq::TIMER_IRQ_1);
}

usb::CdcAcmFunction consolePort(usb::kConsoleLayout);
UsbDeviceController controller;
usb::Device device(usb::consoleDescriptors(), consolePort, controller, controller);

}  // namespace

void startUsbConsole() {
  setSerialNumberFromFlash();
  consolePort.onLineStateChange(onLineState);
  controller.start(device);
}

}  // namespace platform::rp2040

extern "C" void isr_usbctrl() {
  platform::rp2040::controller.handleInterrupt();
}

extern "C" void isr_timer_1() {
  platform::rp2040::boot_rom::resetToUsbBoot();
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
