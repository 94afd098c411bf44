'use strict';
// The RP2040's UARTs (ARM PL011) as strict as the silicon where the firmware could lean on
// leniency: rp2040js's own UART sends every byte at once, never fills, and raises the receive
// interrupt on every byte whatever level was programmed.
//
// - IBRD and FBRD take effect only when LCR_H is written after them, as the PL011 latches the
//   three together.
// - The TX FIFO holds 32 bytes (1 with FEN clear) and drains one frame at a time at the latched
//   baud: start bit, data bits, parity, stop bits. BUSY stays set until the last stop bit is
//   out. Nothing moves unless UARTEN and TXE are set.
// - The RX FIFO holds 32 entries (1 with FEN clear) of data plus FE/PE/BE/OE; a frame arriving
//   when it is full is lost and sets the overrun error. A frame sent at a baud more than 3 %
//   off the latched one is received with a framing error, as a receiver sampling mid-bit sees.
// - RXRIS rises when the RX FIFO reaches the IFLS level and falls when reads take it below;
//   RTRIS rises when the FIFO holds data and nothing has arrived for 32 bit periods, and falls
//   when the FIFO is emptied; TXRIS follows the TX level. ICR clears, IMSC masks.

const { BasePeripheral } = require('rp2040js');

const UARTDR = 0x00;
const UARTRSR = 0x04;
const UARTFR = 0x18;
const UARTILPR = 0x20;
const UARTIBRD = 0x24;
const UARTFBRD = 0x28;
const UARTLCR_H = 0x2c;
const UARTCR = 0x30;
const UARTIFLS = 0x34;
const UARTIMSC = 0x38;
const UARTRIS = 0x3c;
const UARTMIS = 0x40;
const UARTICR = 0x44;
const UARTDMACR = 0x48;
const PERIPHERAL_IDS = {
  0xfe0: 0x11, 0xfe4: 0x10, 0xfe8: 0x34, 0xfec: 0x00,
  0xff0: 0x0d, 0xff4: 0xf0, 0xff8: 0x05, 0xffc: 0xb1,
};

const DR_FE = 1 << 8;
const DR_PE = 1 << 9;
const DR_BE = 1 << 10;
const DR_OE = 1 << 11;

const FR_BUSY = 1 << 3;
const FR_RXFE = 1 << 4;
const FR_TXFF = 1 << 5;
const FR_RXFF = 1 << 6;
const FR_TXFE = 1 << 7;

const LCR_H_PEN = 1 << 1;
const LCR_H_STP2 = 1 << 3;
const LCR_H_FEN = 1 << 4;

const CR_UARTEN = 1 << 0;
const CR_TXE = 1 << 8;
const CR_RXE = 1 << 9;

const INT_RX = 1 << 4;
const INT_TX = 1 << 5;
const INT_RT = 1 << 6;
const INT_FE = 1 << 7;
const INT_PE = 1 << 8;
const INT_BE = 1 << 9;
const INT_OE = 1 << 10;
const INT_ALL = 0x7ff;

const FIFO_DEPTH = 32;
// IFLS level select 0..4: 1/8, 1/4, 1/2, 3/4, 7/8 full.
const LEVELS = [4, 8, 16, 24, 28];
const BAUD_TOLERANCE = 0.03;
const TIMEOUT_BITS = 32;

class Pl011Uart extends BasePeripheral {
  constructor(rp2040, name, irq) {
    super(rp2040, name);
    this.irq = irq;
    this.clock = rp2040.clock;
    this.txAlarm = this.clock.createAlarm(() => this.frameSent());
    this.timeoutAlarm = this.clock.createAlarm(() => this.receiveTimedOut());
    // The module side: onByte(value, { baud }) once a frame's stop bit is out.
    this.onByte = undefined;
    this.reset();
  }

  // The power-on state, as after a pass through RESETS. All of it is plain values and arrays
  // of them, so a model of RESETS can also save and restore it as it stands after this.
  reset() {
    this.txAlarm.cancel();
    this.timeoutAlarm.cancel();
    this.ibrd = 0;
    this.fbrd = 0;
    this.lcrH = 0;
    this.latchedIbrd = 0;
    this.latchedFbrd = 0;
    this.cr = CR_TXE | CR_RXE;
    this.ifls = 0x12;
    this.imsc = 0;
    this.ris = 0;
    this.rsr = 0;
    this.dmacr = 0;
    this.ilpr = 0;
    this.txFifo = [];
    this.shifting = null; // the frame on the wire: { value, baud }
    this.rxFifo = [];
    this.overrunPending = false;
    this.updateInterrupt();
  }

  get enabled() { return (this.cr & CR_UARTEN) !== 0; }
  get txEnabled() { return (this.cr & CR_TXE) !== 0; }
  get rxEnabled() { return (this.cr & CR_RXE) !== 0; }
  get fifosEnabled() { return (this.lcrH & LCR_H_FEN) !== 0; }
  get fifoDepth() { return this.fifosEnabled ? FIFO_DEPTH : 1; }
  get wordLength() { return 5 + ((this.lcrH >>> 5) & 3); }
  get interruptMask() { return this.imsc; }

  // Bits a frame takes on the wire: start, data, parity, stop.
  get frameBits() {
    return 1 + this.wordLength + (this.lcrH & LCR_H_PEN ? 1 : 0) + (this.lcrH & LCR_H_STP2 ? 2 : 1);
  }

  get baudDivider() { return this.latchedIbrd + this.latchedFbrd / 64; }

  // The latched baud, or 0 while no divisor has been latched.
  get baudRate() {
    const divider = this.baudDivider;
    return divider ? this.rp2040.clkPeri / (16 * divider) : 0;
  }

  get bitNanos() { return 1e9 / this.baudRate; }

  clkPeriChanged() {}

  // A frame from outside on the RX line, its stop bit in now. `baud` is the sender's.
  feedByte(value, { baud = this.baudRate, errors = 0 } = {}) {
    if (!this.enabled || !this.rxEnabled || !this.baudRate) return;
    let word = value & 0xff;
    if (Math.abs(baud - this.baudRate) > this.baudRate * BAUD_TOLERANCE) word |= DR_FE;
    word |= errors & (DR_FE | DR_PE | DR_BE);
    if (this.rxFifo.length >= this.fifoDepth) {
      // The FIFO keeps what it has; the new frame is lost and the next read says so.
      this.rsr |= 8;
      this.overrunPending = true;
      this.ris |= INT_OE;
    } else {
      if (this.overrunPending) {
        word |= DR_OE;
        this.overrunPending = false;
      }
      this.rxFifo.push(word);
      if (word & DR_FE) this.ris |= INT_FE;
      if (word & DR_PE) this.ris |= INT_PE;
      if (word & DR_BE) this.ris |= INT_BE;
      if (this.rxFifo.length >= this.rxLevel) this.ris |= INT_RX;
    }
    this.timeoutAlarm.schedule(TIMEOUT_BITS * this.bitNanos);
    this.updateInterrupt();
  }

  get rxLevel() {
    return this.fifosEnabled ? LEVELS[Math.min((this.ifls >>> 3) & 7, 4)] : 1;
  }

  get txLevel() {
    return this.fifosEnabled ? LEVELS[Math.min(this.ifls & 7, 4)] : 1;
  }

  receiveTimedOut() {
    if (this.rxFifo.length > 0) {
      this.ris |= INT_RT;
      this.updateInterrupt();
    }
  }

  readData() {
    if (this.rxFifo.length === 0) return 0;
    const word = this.rxFifo.shift();
    this.rsr = (this.rsr & 8) | ((word >>> 8) & 7);
    if (this.rxFifo.length < this.rxLevel) this.ris &= ~INT_RX;
    if (this.rxFifo.length === 0) {
      this.ris &= ~INT_RT;
      this.timeoutAlarm.cancel();
    }
    this.updateInterrupt();
    return word;
  }

  writeData(value) {
    if (this.txFifo.length >= this.fifoDepth) return; // a write to a full FIFO is lost
    this.txFifo.push(value & 0xff);
    this.updateTxLevel();
    this.startFrame();
  }

  // Moves the next byte into the shift register when the transmitter may send.
  startFrame() {
    if (this.shifting || this.txFifo.length === 0) return;
    if (!this.enabled || !this.txEnabled || !this.baudRate) return;
    const value = this.txFifo.shift();
    this.shifting = { value, baud: this.baudRate };
    this.updateTxLevel();
    this.txAlarm.schedule(this.frameBits * this.bitNanos);
  }

  frameSent() {
    if (!this.shifting) return; // the UART was reset while the frame was on the wire
    const { value, baud } = this.shifting;
    this.shifting = null;
    this.onByte?.(value, { baud });
    this.startFrame();
    this.updateInterrupt();
  }

  updateTxLevel() {
    if (this.txFifo.length <= this.txLevel) this.ris |= INT_TX;
    else this.ris &= ~INT_TX;
    this.updateInterrupt();
  }

  get flags() {
    let flags = 0;
    if (this.txFifo.length === 0) flags |= FR_TXFE;
    if (this.txFifo.length >= this.fifoDepth) flags |= FR_TXFF;
    if (this.rxFifo.length === 0) flags |= FR_RXFE;
    if (this.rxFifo.length >= this.fifoDepth) flags |= FR_RXFF;
    if (this.shifting || this.txFifo.length > 0) flags |= FR_BUSY;
    return flags;
  }

  updateInterrupt() {
    this.rp2040.setInterrupt(this.irq, (this.ris & this.imsc) !== 0);
  }

  readUint32(offset) {
    switch (offset) {
      case UARTDR: return this.readData();
      case UARTRSR: return this.rsr & 0xf;
      case UARTFR: return this.flags;
      case UARTILPR: return this.ilpr;
      case UARTIBRD: return this.ibrd;
      case UARTFBRD: return this.fbrd;
      case UARTLCR_H: return this.lcrH;
      case UARTCR: return this.cr;
      case UARTIFLS: return this.ifls;
      case UARTIMSC: return this.imsc;
      case UARTRIS: return this.ris;
      case UARTMIS: return this.ris & this.imsc;
      case UARTICR: return 0;
      case UARTDMACR: return this.dmacr;
    }
    if (offset in PERIPHERAL_IDS) return PERIPHERAL_IDS[offset];
    return super.readUint32(offset);
  }

  writeUint32(offset, value) {
    switch (offset) {
      case UARTDR: this.writeData(value); return;
      case UARTRSR:
        this.rsr = 0;
        return;
      case UARTILPR:
        this.ilpr = value & 0xff;
        return;
      case UARTIBRD:
        this.ibrd = value & 0xffff;
        return;
      case UARTFBRD:
        this.fbrd = value & 0x3f;
        return;
      case UARTLCR_H: {
        // Clearing FEN flushes both FIFOs.
        if ((this.lcrH & LCR_H_FEN) && !(value & LCR_H_FEN)) {
          this.txFifo = [];
          this.rxFifo = [];
        }
        this.lcrH = value & 0xff;
        this.latchedIbrd = this.ibrd;
        this.latchedFbrd = this.fbrd;
        if (this.ibrd === 0 || (this.ibrd === 0xffff && this.fbrd !== 0)) {
          this.warn(`divisor ${this.ibrd} + ${this.fbrd}/64 latched: the PL011 cannot divide by that`);
        }
        this.updateTxLevel();
        return;
      }
      case UARTCR:
        this.cr = value & 0xff87;
        this.startFrame();
        return;
      case UARTIFLS:
        this.ifls = value & 0x3f;
        if (this.rxFifo.length >= this.rxLevel) this.ris |= INT_RX;
        this.updateTxLevel();
        return;
      case UARTIMSC:
        this.imsc = value & INT_ALL;
        this.updateInterrupt();
        return;
      case UARTICR:
        this.ris &= ~(this.rawWriteValue & INT_ALL);
        this.updateInterrupt();
        return;
      case UARTDMACR:
        this.dmacr = value & 7;
        return;
    }
    super.writeUint32(offset, value);
  }
}

// Puts strict UARTs in place of the emulator's own, at the same addresses and interrupts.
function installStrictUarts(mcu) {
  const bases = [0x40034, 0x40038];
  mcu.uart = mcu.uart.map((lenient, index) => {
    const strict = new Pl011Uart(mcu, lenient.name, lenient.irq);
    mcu.peripherals[bases[index]] = strict;
    return strict;
  });
}

module.exports = { Pl011Uart, installStrictUarts, FIFO_DEPTH };
