'use strict';
// The wires behind one RP2040 I2C controller: devices by address, and every START, byte and
// STOP completed only after the bus would have clocked it (10 us a bit at 100 kHz), so the
// firmware waits as long as it would on a real bus. Every transfer is logged with its bit count.

const { I2CMode } = require('rp2040js');

const STANDARD_MODE_BIT_NANOS = 10_000; // 100 kHz
const START_BITS = 1;
const BYTE_BITS = 9; // eight data bits and the acknowledge bit
const STOP_BITS = 1;
const FUNCSEL_I2C = 3;

class I2cBus {
  // `sdaPin`/`sclPin`: where the devices are wired. Unless both pins are given to the I2C
  // controller, the devices hear nothing and every address goes unacknowledged.
  constructor(board, controller, { sdaPin, sclPin, bitNanos = STANDARD_MODE_BIT_NANOS } = {}) {
    this.board = board;
    this.pins = [sdaPin, sclPin].filter((pin) => pin !== undefined);
    this.i2c = board.mcu.i2c[controller];
    this.controller = controller;
    this.bitNanos = bitNanos;
    // Extra time a device holds the clock low after each byte (clock stretching).
    this.stretchNanos = 0;
    this.devices = new Map();
    this.device = null;
    this.transactions = [];
    this.current = null;
    this.i2c.onStart = (repeated) => this.onStart(repeated);
    this.i2c.onConnect = (address, mode) => this.onConnect(address, mode);
    this.i2c.onWriteByte = (value) => this.onWriteByte(value);
    this.i2c.onReadByte = (ack) => this.onReadByte(ack);
    this.i2c.onStop = () => this.onStop();
  }

  attach(address, device) {
    this.devices.set(address, device);
    return device;
  }

  // Bits clocked over the bus in the logged transfers from `since` on.
  bitsSince(since = 0) {
    return this.transactions
      .filter((t) => t.startNanos >= since)
      .reduce((bits, t) => bits + t.bits, 0);
  }

  later(bits, complete) {
    const extra = bits === BYTE_BITS ? this.stretchNanos : 0;
    this.board.after(bits * this.bitNanos + extra, complete);
    if (this.current) this.current.bits += bits;
  }

  onStart(repeated) {
    if (!repeated || !this.current) {
      this.current = { startNanos: this.board.nanos, segments: [], bits: 0, endNanos: null };
      this.transactions.push(this.current);
    }
    this.device = null;
    this.later(START_BITS, () => this.i2c.completeStart());
  }

  routed() {
    return this.pins.every((pin) => this.board.mcu.gpio[pin].functionSelect === FUNCSEL_I2C);
  }

  onConnect(address, mode) {
    const device = this.devices.get(address);
    const present = device !== undefined && device.answers() && this.routed();
    this.current.segments.push({
      address, read: mode === I2CMode.Read, bytes: [], acked: present,
    });
    this.device = present ? device : null;
    if (present) device.connect(mode === I2CMode.Read);
    this.later(BYTE_BITS, () => this.i2c.completeConnect(present));
  }

  segment() {
    return this.current.segments[this.current.segments.length - 1];
  }

  onWriteByte(value) {
    const ack = this.device !== null && this.device.write(value);
    this.segment().bytes.push(value);
    this.later(BYTE_BITS, () => this.i2c.completeWrite(ack));
  }

  onReadByte(/* master acks all but the last byte */) {
    const value = this.device !== null ? this.device.read() : 0xff; // released bus reads high
    this.segment().bytes.push(value);
    this.later(BYTE_BITS, () => this.i2c.completeRead(value));
  }

  onStop() {
    if (this.device) this.device.stop();
    this.device = null;
    const transaction = this.current;
    this.later(STOP_BITS, () => {
      if (transaction) transaction.endNanos = this.board.nanos;
      this.i2c.completeStop();
    });
    this.current = null;
  }
}

module.exports = { I2cBus, STANDARD_MODE_BIT_NANOS, START_BITS, BYTE_BITS, STOP_BITS };
