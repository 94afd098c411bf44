// The Bluetooth port carried by a wired serial Bluetooth module: bytes to and from the module
// on UART1, its link-state output on a GPIO. Received bytes reach the ring from the UART's
// interrupt, so the application only ever polls the ring.
#include "backend.h"
#include "board_clocks.h"
#include "chip_watchdog.h"
#include "idle.h"
#include "peripheral_reset.h"
#include "pin_mux.h"
#include "registers/m0plus.h"
#include "registers/resets.h"
#include "registers/sio.h"
#include "registers/uart.h"
#include "serial_link_pins.h"
#include "uart_divisor.h"

namespace platform::bt {
namespace {

using namespace platform::rp2040;

static_assert(kLinkUart == 1, "the link's registers, reset bit and interrupt are UART1's");
constexpr RegisterAddress kUart = uart::UART1_BASE;
constexpr uint32_t kUartReset = resets::UART1;
constexpr m0plus::Irq kUartIrq = m0plus::Irq::UART1_IRQ;

constexpr uint32_t kReceiveErrors = uart::UARTDR_FE | uart::UARTDR_PE | uart::UARTDR_BE;

ReceiveRing* volatile receiveRing = nullptr;

uint32_t flags() {
  return readReg(kUart + uart::UARTFR);
}

void setUpPins() {
  configurePad(kLinkTxPin, kPadBase);
  selectFunction(kLinkTxPin, io_bank0::FUNCSEL_UART);
  // Pulled up so an unplugged module reads as an idle line rather than noise.
  configurePad(kLinkRxPin, kPadBase | pads_bank0::GPIO_PUE);
  selectFunction(kLinkRxPin, io_bank0::FUNCSEL_UART);
  // Pulled down so an unplugged module reads as no client.
  writeReg(sio::GPIO_OE_CLR, bit(kLinkStatePin));
  configurePad(kLinkStatePin, kPadBase | pads_bank0::GPIO_PDE);
  selectFunction(kLinkStatePin, io_bank0::FUNCSEL_SIO);
}

void setUpUart() {
  resetPeripherals(kUartReset);
  constexpr UartDivisor divisor = uartDivisor(kPeriClockHz, kLinkBaud);
  writeReg(kUart + uart::UARTIBRD, divisor.integer);
  writeReg(kUart + uart::UARTFBRD, divisor.fraction);
  // Writing LCR_H latches the divisor: 8 data bits, no parity, 1 stop bit, FIFOs on.
  writeReg(kUart + uart::UARTLCR_H, uart::UARTLCR_H_WLEN(uart::WLEN_8_BITS) | uart::UARTLCR_H_FEN);
  // Interrupt at 4 bytes waiting, or when fewer have sat for 32 bit times.
  writeReg(kUart + uart::UARTIFLS, uart::UARTIFLS_RXIFLSEL(uart::RXIFLSEL_ONE_EIGHTH));
  writeReg(kUart + uart::UARTICR, uart::UART_INT_ALL);
  writeReg(kUart + uart::UARTIMSC, uart::UART_INT_RX | uart::UART_INT_RT);
  writeReg(kUart + uart::UARTCR, uart::UARTCR_UARTEN | uart::UARTCR_TXE | uart::UARTCR_RXE);
}

}  // namespace

void start(ReceiveRing& ring) {
  receiveRing = &ring;
  setUpPins();
  setUpUart();
  m0plus::enableIrq(kUartIrq);
}

// The UART's interrupt fills the ring; an idle loop sleeps until it (or anything else) fires.
// Every poll is the loop coming round, so it feeds the watchdog whether or not bytes wait: a
// peer that keeps the ring from ever emptying must not starve it, while a loop stuck anywhere
// else stops polling and is still restarted.
void service(ReceiveRing& ring, bool mayWait) {
  feedWatchdog();
  if (mayWait) sleepUnless([&ring] { return !ring.empty(); });
}

bool connected() {
  return (readReg(sio::GPIO_IN) & bit(kLinkStatePin)) != 0;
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
  writeReg(platform::bt::kUart + uart::UARTICR, uart::UART_INT_RX | uart::UART_INT_RT);
  platform::ReceiveRing* ring = platform::bt::receiveRing;
  while ((platform::bt::flags() & uart::UARTFR_RXFE) == 0) {
    const uint32_t word = readReg(platform::bt::kUart + uart::UARTDR);
    // A byte that arrived with a framing, parity or break error is line noise, not a command.
    if ((word & platform::bt::kReceiveErrors) != 0) continue;
    if (ring != nullptr) ring->push(static_cast<uint8_t>(uart::UARTDR_DATA.of(word)));
  }
  writeReg(platform::bt::kUart + uart::UARTRSR, 0);  // clears the sticky error flags
}
