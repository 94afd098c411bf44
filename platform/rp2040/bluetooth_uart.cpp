// The Bluetooth port carried by a wired serial Bluetooth module: bytes to and from the module
// on UART1, its link-state output on a GPIO. At start the module is set up through its KEY
// input; after that, received bytes reach the ring from the UART's interrupt, so the
// application only ever polls the ring.
#include <Arduino.h>
#include <uart_pins.h>

#include <array>

#include "backend.h"
#include "bluetooth_module/module_setup.h"
#include "bluetooth_pairing_pin.h"
#include "board_clocks.h"
#include "chip_watchdog.h"
#include "idle.h"
#include "module_memo.h"
#include "peripheral_reset.h"
#include "pin_mux.h"
#include "registers/io_bank0.h"
#include "registers/m0plus.h"
#include "registers/resets.h"
#include "registers/sio.h"
#include "registers/uart.h"
#include "reset_cause.h"
#include "running_slot.h"
#include "time_base.h"
#include "uart_divisor.h"
#include "update_receive.h"

// True while the module is set up: the UART's interrupt then only wakes the core, and set-up
// reads the bytes. Left where a debugger (or the emulator's harness) finds it.
extern "C" {
volatile bool orvane_bt_module_setup_running = false;
}

namespace platform::bt {
namespace {

using namespace platform::rp2040;

// The link's pins are handed to start(); which UART, and its data baud, are fixed here.
constexpr uint8_t kUartNumber = 1;
constexpr RegisterAddress kUart = uart::UART1_BASE;
constexpr uint32_t kUartReset = resets::UART1;
constexpr m0plus::Irq kUartIrq = m0plus::Irq::UART1_IRQ;

constexpr uint32_t kReceiveErrors = uart::UARTDR_FE | uart::UARTDR_PE | uart::UARTDR_BE;

static_assert(bt_module::isUsablePairingPin(bt_module::kPairingPin),
              "the build's pairing PIN must be 4 to 16 digits and not begin with 1234 or 0000");

struct BaudSetting {
  uint32_t baud;
  UartDivisor divisor;
};

// Every baud the module may be met at, divided down from clk_peri here rather than on the chip.
constexpr auto kBaudSettings = [] {
  std::array<BaudSetting, bt_module::kModuleBauds.size()> settings{};
  for (size_t i = 0; i < settings.size(); ++i) {
    const uint32_t baud = bt_module::kModuleBauds[i];
    settings[i] = {baud, uartDivisor(kPeriClockHz, baud)};
  }
  return settings;
}();

// A receiver samples mid-bit, so both ends together may be off by a few percent at most.
constexpr bool closeEnough(const BaudSetting& setting) {
  const uint32_t actual = uartBaudOf(kPeriClockHz, setting.divisor);
  const uint32_t error = actual > setting.baud ? actual - setting.baud : setting.baud - actual;
  return setting.divisor.fits() && error * 100 <= setting.baud;
}
static_assert([] {
  for (const BaudSetting& setting : kBaudSettings) {
    if (!closeEnough(setting)) return false;
  }
  return kBaudSettings[0].baud == bt_module::kDataBaud;
}());

BluetoothModulePins wiring{};

const BluetoothModulePins& linkWiring() {
  return wiring;
}

ReceiveRing* volatile receiveRing = nullptr;

uint32_t flags() {
  return readReg(kUart + uart::UARTFR);
}

void setUpPins() {
  const BluetoothModulePins& link = linkWiring();
  configurePad(link.txPin, kPadBase);
  selectFunction(link.txPin, io_bank0::FUNCSEL_UART);
  // Pulled up so an unplugged module reads as an idle line rather than noise.
  configurePad(link.rxPin, kPadBase | pads_bank0::GPIO_PUE);
  selectFunction(link.rxPin, io_bank0::FUNCSEL_UART);
  // Pulled down so an unplugged module reads as no client.
  writeReg(sio::GPIO_OE_CLR, bit(link.statePin));
  configurePad(link.statePin, kPadBase | pads_bank0::GPIO_PDE);
  selectFunction(link.statePin, io_bank0::FUNCSEL_SIO);
}

bool sent() {
  return (flags() & (uart::UARTFR_TXFE | uart::UARTFR_BUSY)) == uart::UARTFR_TXFE;
}

void waitUntilSent() {
  while (!sent()) {
  }
}

// 8 data bits, no parity, 1 stop bit, FIFOs on, at `divisor`. The PL011 is disabled while its
// line settings change; writing LCR_H latches the divisor.
void programUart(const UartDivisor& divisor) {
  writeReg(kUart + uart::UARTCR, 0);
  writeReg(kUart + uart::UARTIBRD, divisor.integer);
  writeReg(kUart + uart::UARTFBRD, divisor.fraction);
  writeReg(kUart + uart::UARTLCR_H, uart::UARTLCR_H_WLEN(uart::WLEN_8_BITS) | uart::UARTLCR_H_FEN);
  writeReg(kUart + uart::UARTCR, uart::UARTCR_UARTEN | uart::UARTCR_TXE | uart::UARTCR_RXE);
}

// Drops what the UART holds, byte by byte while STATE is low: once a remote device is
// connected, what arrives is its.
void dropReceivedUnlessConnected() {
  while ((flags() & uart::UARTFR_RXFE) == 0 && !connected()) (void)readReg(kUart + uart::UARTDR);
  writeReg(kUart + uart::UARTRSR, 0);
}

// Until a remote device has connected since the data path opened, whatever the UART receives
// is the module's (a reply to set-up that came later than it was waited for, noise): a remote
// sends only once connected, and STATE rises first. Such bytes are dropped, as a stray digit
// among them would switch an output. STATE's first rise is caught by its edge, so what a
// remote sent just before it went away is still kept.
volatile bool remoteHasConnected = false;

// Moves what the UART holds into the ring, as the UART's interrupt does. A byte that arrived
// with a framing, parity or break error is line noise, not a command.
void moveReceivedInto(ReceiveRing* ring) {
  while ((flags() & uart::UARTFR_RXFE) == 0) {
    const uint32_t word = readReg(kUart + uart::UARTDR);
    if (!remoteHasConnected) {
      if (!connected()) continue;
      remoteHasConnected = true;
    }
    if ((word & kReceiveErrors) != 0) continue;
    const auto byte = static_cast<uint8_t>(uart::UARTDR_DATA.of(word));
    if (update_receive::active()) {
      update_receive::push(byte);
    } else if (ring != nullptr) {
      ring->push(byte);
    }
  }
  writeReg(kUart + uart::UARTRSR, 0);  // clears the sticky error flags
}

// The setting for `baud`, or none if the module is never looked for at it.
const BaudSetting* settingFor(uint32_t baud) {
  for (const BaudSetting& setting : kBaudSettings) {
    if (setting.baud == baud) return &setting;
  }
  return nullptr;
}

// While set-up runs, STATE rising wakes the core, so every wait ends the moment a remote
// device connects; after it, its first rise marks the first remote.
void wakeOnRemote() {
  const uint8_t statePin = linkWiring().statePin;
  writeReg(io_bank0::INTR(statePin), io_bank0::GPIO_EDGE_HIGH(statePin));
  setBits(io_bank0::PROC0_INTE(statePin), io_bank0::GPIO_EDGE_HIGH(statePin));
  m0plus::enableIrq(m0plus::Irq::IO_IRQ_BANK0);
}

void stopWakingOnRemote() {
  const uint8_t statePin = linkWiring().statePin;
  m0plus::disableIrq(m0plus::Irq::IO_IRQ_BANK0);
  clearBits(io_bank0::PROC0_INTE(statePin), io_bank0::GPIO_EDGE_HIGH(statePin));
  writeReg(io_bank0::INTR(statePin), io_bank0::GPIO_EDGE_HIGH(statePin));
}

// The module's side of set-up. Every wait sleeps: the core wakes for a received byte (the
// UART's interrupt, which only wakes it while set-up runs), for the wait's deadline or for the
// idle wake-up. Set-up may outlast the watchdog's timeout while a module boots and reboots, so
// its waits feed the watchdog, but only up to set-up's own bound: a set-up that ran past it
// would be stuck, and is then restarted like any other.
class ModuleUart final : public bt_module::ModulePort {
 public:
  ModuleUart(uint8_t keyPin, uint64_t feedUntilUs, uint32_t baud)
      : keyPin_(keyPin), feedUntilUs_(feedUntilUs), baud_(baud) {}

  void setBaud(uint32_t baud) override {
    const BaudSetting* setting = settingFor(baud);
    if (baud == baud_ || setting == nullptr) return;
    waitUntilSent();
    programUart(setting->divisor);
    baud_ = baud;
  }

  void discardReceived() override { dropReceivedUnlessConnected(); }

  void setKey(bool high) override { digitalWrite(keyPin_, high ? HIGH : LOW); }

  // Stops queueing once a remote device connects: the module passes whatever follows to it.
  void write(const char* text) override {
    size_t queued = 0;
    for (; *text != '\0' && !connected(); ++text) {
      while ((flags() & uart::UARTFR_TXFF) != 0) {
        sleepUntil(microsecondsSinceBoot() + frameUs(),
                   [] { return (flags() & uart::UARTFR_TXFF) == 0; });
      }
      writeReg(kUart + uart::UARTDR, static_cast<uint8_t>(*text));
      queued += 1;
    }
    // The line is idle once every frame queued has gone out; a frame's margin on top.
    sleepUntil(microsecondsSinceBoot() + (queued + 1) * frameUs(), sent);
    waitUntilSent();
  }

  int readByte(uint64_t deadlineUs) override {
    // The deadline holds even against a stream of bytes that all arrive garbled.
    for (;;) {
      if (connected()) return -1;
      if ((flags() & uart::UARTFR_RXFE) == 0) {
        const uint32_t word = readReg(kUart + uart::UARTDR);
        if ((word & kReceiveErrors) == 0) return static_cast<int>(uart::UARTDR_DATA.of(word));
        continue;
      }
      if (microsecondsSinceBoot() >= deadlineUs) return -1;
      writeReg(kUart + uart::UARTIMSC, uart::UART_INT_RX | uart::UART_INT_RT);
      sleepUntil(deadlineUs, [] { return (flags() & uart::UARTFR_RXFE) == 0 || connected(); });
    }
  }

  uint64_t nowUs() override { return microsecondsSinceBoot(); }

  void pause(uint64_t untilUs) override {
    while (microsecondsSinceBoot() < untilUs && !connected()) sleepUntil(untilUs, connected);
  }

  bool remoteConnected() override { return connected(); }

 private:
  // Sleeps until `done()` holds or the clock reaches `deadlineUs`, or at most until the idle
  // wake-up; the caller loops.
  template <typename Done>
  void sleepUntil(uint64_t deadlineUs, Done done) {
    if (microsecondsSinceBoot() < feedUntilUs_) feedWatchdog();
    armDeadlineWake(deadlineUs);
    sleepUnless([&] { return done() || microsecondsSinceBoot() >= deadlineUs; });
  }

  // One 8N1 frame at the present baud, rounded up.
  uint64_t frameUs() const { return (10'000'000 + baud_ - 1) / baud_; }

  uint8_t keyPin_;
  uint64_t feedUntilUs_;
  uint32_t baud_;
};

// Bytes a remote device sent while set-up ended are the link's first: what the UART holds is
// moved into the ring, not dropped (unless no remote has connected yet, see above).
// Interrupts stay masked meanwhile, so the UART's interrupt cannot push bytes in between.
void openDataPath(ReceiveRing& ring) {
  uint32_t primask;
  __asm volatile("mrs %0, primask\n\tcpsid i" : "=r"(primask)::"memory");
  cancelDeadlineWake();
  orvane_bt_module_setup_running = false;
  // Interrupt at 4 bytes waiting, or when fewer have sat for 32 bit times. Cleared before the
  // FIFO is emptied, so a byte arriving after that raises its own.
  writeReg(kUart + uart::UARTIFLS, uart::UARTIFLS_RXIFLSEL(uart::RXIFLSEL_ONE_EIGHTH));
  writeReg(kUart + uart::UARTICR, uart::UART_INT_ALL);
  writeReg(kUart + uart::UARTIMSC, uart::UART_INT_RX | uart::UART_INT_RT);
  m0plus::enableIrq(kUartIrq);
  // The edge is armed before STATE is read, so a rise in between is caught by one or the other.
  wakeOnRemote();
  remoteHasConnected = connected();
  if (remoteHasConnected) stopWakingOnRemote();
  moveReceivedInto(&ring);
  __asm volatile("msr primask, %0" ::"r"(primask) : "memory");
}

}  // namespace

namespace {

constexpr uint32_t kFingerprint =
    moduleSettingsFingerprint(bt_module::kPairingPin, bt_module::kDataBaud);

// A set-up that a remote's link kept from happening (the remote was connected at start, or
// connected part way) is made once the remote has been gone for this long, with nothing left
// to serve: a link still in use is never taken down for it, and a remote that only
// reconnects (a poll, an app brought back) has come back by then. So a PIN or name the node
// gives reaches the module without waiting for a start with nobody connected.
constexpr uint64_t kRemoteGoneBeforeSetUpUs = 2'000'000;
bool setUpPending = false;
uint64_t remoteGoneSinceUs = 0;  // 0 while a remote is connected or nothing is pending

// Sets the module up, then opens the data path. The UART interrupt only wakes the core
// meanwhile, and set-up reads the bytes.
void setUpAndOpen(ReceiveRing& ring, bt_module::ModulePower power) {
  forgetModuleSetUp();
  programUart(kBaudSettings[0].divisor);
  {  // the module's set-up port lives for the set-up only
    orvane_bt_module_setup_running = true;
    writeReg(kUart + uart::UARTIFLS, uart::UARTIFLS_RXIFLSEL(uart::RXIFLSEL_ONE_EIGHTH));
    m0plus::enableIrq(kUartIrq);
    wakeOnRemote();
    ModuleUart port(linkWiring().keyPin, microsecondsSinceBoot() + bt_module::kSetupBoundUs,
                    kBaudSettings[0].baud);
    const bt_module::SetupResult result =
        bt_module::setUpModule(port, bt_module::kPairingPin, power);
    if (result.outcome == bt_module::SetupOutcome::Done) {
      rememberModuleSetUp(result.dataBaud, kFingerprint);
    }
    setUpPending = result.outcome == bt_module::SetupOutcome::RemoteConnected;
    remoteGoneSinceUs = 0;
  }
  openDataPath(ring);
}

// Called from an idle loop with nothing to serve.
void setUpOnceTheRemoteIsGone(ReceiveRing& ring) {
  if (connected()) {
    remoteGoneSinceUs = 0;
    return;
  }
  const uint64_t now = microsecondsSinceBoot();
  if (remoteGoneSinceUs == 0) remoteGoneSinceUs = now;
  if (now - remoteGoneSinceUs < kRemoteGoneBeforeSetUpUs) return;
  // The module booted long ago: it carried a link.
  setUpAndOpen(ring, bt_module::ModulePower::Kept);
}

}  // namespace

// Which of a remote's bytes set-up can lose: only those sent at a baud the chip's UART is not
// at, and the chip is at the module's data baud from the moment the module can enter data mode
// (the answer to AT+RESET, KEY lowered in mini command mode) on. What remains: bytes from a
// remote connected through a module that never entered command mode (KEY not wired) while the
// chip probed another baud; from one still connected at start through a module whose data baud
// is not 115200 and not remembered; and from one connected through a module that took a new
// data baud without saying so. Bytes sent before this runs (the chip in reset or starting) meet
// a UART that is not receiving, and are lost whatever set-up does.
void start(ReceiveRing& ring, const BluetoothModulePins& pins) {
  using namespace chips::rp2040;
  if (!uartPinRoutable(kUartNumber, pins.txPin, UartLine::Tx) ||
      !uartPinRoutable(kUartNumber, pins.rxPin, UartLine::Rx) || pins.statePin >= kGpioCount) {
    panic("bt: the module's TX and RX must be UART1's pins, its STATE a GPIO");
  }
  wiring = pins;
  receiveRing = &ring;
  setUpPins();
  resetPeripherals(kUartReset);
  const uint8_t keyPin = linkWiring().keyPin;
  // Driven low from here on: data mode, unless set-up raises it.
  pinMode(keyPin, OUTPUT);

  // The module is powered with the chip, so a power-on finds it booting too, and a memo of an
  // earlier set-up is trusted only after a restart that left the module powered.
  const bool poweredUp = poweredUpJustNow();
  const BaudSetting* remembered =
      poweredUp ? nullptr : settingFor(rememberedModuleBaud(kFingerprint));
  if (remembered != nullptr) {
    programUart(remembered->divisor);
    openDataPath(ring);
    return;
  }
  setUpAndOpen(ring, poweredUp ? bt_module::ModulePower::UpWithChip : bt_module::ModulePower::Kept);
}

// The UART's interrupt fills the ring; an idle loop sleeps until it (or anything else) fires.
// Every poll is the loop coming round, so it feeds the watchdog whether or not bytes wait: a
// peer that keeps the ring from ever emptying must not starve it, while a loop stuck anywhere
// else stops polling and is still restarted.
void service(ReceiveRing& ring, bool mayWait, uint32_t wakeWithinMs) {
  feedWatchdog();
  // The first poll: set-up is done and the loop runs, so an image on trial has shown it starts.
  confirmRunningImageOnce();
  // Held bytes are due within the gate's hold; the loop comes round for them without a sleep,
  // which no timer here would end in time.
  if (!mayWait || wakeWithinMs != kNoWakeLimit) return;
  // Waiting means nothing is left to serve.
  if (setUpPending) setUpOnceTheRemoteIsGone(ring);
  sleepUnless([&ring] { return !ring.empty(); });
}

bool takesImageUpdates() {
  return true;
}

bool connected() {
  return (readReg(sio::GPIO_IN) & bit(linkWiring().statePin)) != 0;
}

void send(const uint8_t* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    while ((flags() & uart::UARTFR_TXFF) != 0) {
      if (!connected()) return;
    }
    writeReg(kUart + uart::UARTDR, data[i]);
  }
  // Held until the last stop bit is on the wire, unless the client goes away meanwhile.
  while ((flags() & (uart::UARTFR_TXFE | uart::UARTFR_BUSY)) != uart::UARTFR_TXFE) {
    if (!connected()) return;
  }
}

}  // namespace platform::bt

extern "C" void isr_uart1() {
  using namespace platform::rp2040;
  if (orvane_bt_module_setup_running) {
    writeReg(platform::bt::kUart + uart::UARTIMSC, 0);
    return;
  }
  writeReg(platform::bt::kUart + uart::UARTICR, uart::UART_INT_RX | uart::UART_INT_RT);
  platform::bt::moveReceivedInto(platform::bt::receiveRing);
}

// STATE rose: while set-up runs the wake-up alone is the point; after it, a remote has
// connected, which is all the data path needs to know.
extern "C" void isr_io_bank0() {
  using namespace platform::rp2040;
  const uint8_t pin = platform::bt::linkWiring().statePin;
  writeReg(io_bank0::INTR(pin), io_bank0::GPIO_EDGE_HIGH(pin));
  if (orvane_bt_module_setup_running) return;
  platform::bt::remoteHasConnected = true;
  platform::bt::stopWakingOnRemote();
}
