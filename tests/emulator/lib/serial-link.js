'use strict';
// The wired serial Bluetooth module that carries the node's Bluetooth port: it drives the
// link-state pin (high while a client is connected), passes what the client sends into the
// chip's UART at the wire rate, and collects what the chip transmits.

const BITS_PER_FRAME = 10; // 8N1: start bit, eight data bits, stop bit
const FUNCSEL_UART = 2;

class SerialLinkModule {
  // The module's RX is wired to `txPin`, its TX to `rxPin`: bytes pass only while those pins
  // are given to the UART.
  constructor(board, { uart = 1, txPin = 4, rxPin = 5, statePin = 6, baud = 115200 } = {}) {
    this.board = board;
    this.uart = board.mcu.uart[uart];
    this.txPin = txPin;
    this.rxPin = rxPin;
    this.statePin = statePin;
    this.frameNanos = (BITS_PER_FRAME * 1e9) / baud;
    this.sent = []; // bytes from the chip: { value, nanos, cycles }
    this.fed = []; // bytes handed to the chip: { value, nanos, cycles }
    this.unrouted = 0; // bytes lost because a pin was not given to the UART
    this.wireFreeAt = 0;
    this.uart.onByte = (value) => {
      if (!this.routed(this.txPin)) {
        this.unrouted += 1;
        return;
      }
      this.sent.push({ value, nanos: board.nanos, cycles: board.cycles });
    };
    this.setConnected(false);
  }

  routed(pin) {
    return this.board.mcu.gpio[pin].functionSelect === FUNCSEL_UART;
  }

  setConnected(connected) {
    this.connected = connected;
    this.board.drivePin(this.statePin, connected);
  }

  // Sends bytes from the client back to back at the wire rate; each reaches the chip's UART
  // when its stop bit has been clocked in. Returns the emulated time the last one arrives.
  send(bytes) {
    const values = typeof bytes === 'string' ? Buffer.from(bytes, 'latin1') : bytes;
    let at = Math.max(this.board.nanos, this.wireFreeAt);
    for (const value of values) {
      at += this.frameNanos;
      const delay = at - this.board.nanos;
      this.board.after(delay, () => {
        if (!this.routed(this.rxPin)) {
          this.unrouted += 1;
          return;
        }
        this.fed.push({ value, nanos: this.board.nanos, cycles: this.board.cycles });
        this.uart.feedByte(value);
      });
    }
    this.wireFreeAt = at;
    return at;
  }

  // Everything the chip has transmitted so far, as text.
  sentText(from = 0) {
    return Buffer.from(this.sent.slice(from).map((b) => b.value)).toString('latin1');
  }

  get wireIdle() {
    return this.board.nanos >= this.wireFreeAt;
  }
}

module.exports = { SerialLinkModule, BITS_PER_FRAME };
