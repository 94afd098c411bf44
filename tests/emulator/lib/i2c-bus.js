'use strict';
// The wires behind one RP2040 I2C controller: devices by address, and every START, byte and
// STOP completed only after the bus would have clocked it, so the firmware waits as long as it
// would on a real bus. Every transfer is logged with its bit count.
//
// Held to the controller's and the bus's rules, where rp2040js is lenient:
// - A bit takes the SCL period the firmware programmed: high HCNT + SPKLEN + 7 cycles, low
//   LCNT + 1 cycles of clk_sys. A START with a high or low phase shorter than the standard-mode
//   minimum (4.0 us, 4.7 us), or a clock above 100 kHz, fails the test.
// - IC_CON, IC_TAR, the SCL counts, IC_FS_SPKLEN and IC_SDA_HOLD take writes only while the
//   controller is disabled (IC_ENABLE_STATUS.IC_EN clear); others are dropped, as on silicon, and noted.
// - Disabling the controller mid-transfer ends it after the current byte with a STOP;
//   IC_ENABLE_STATUS.IC_EN stays set until then, so while a device holds the clock it stays set.
// - A device can hold SCL low (holdClock) or be stuck driving SDA low (holdSdaLow) until SCL is
//   clocked through SIO enough times; a START cannot be made while SDA is held.

const { I2CMode, I2CSpeed } = require('rp2040js');

const STANDARD_MODE_BIT_NANOS = 10_000; // 100 kHz
const START_BITS = 1;
const BYTE_BITS = 9; // eight data bits and the acknowledge bit
const STOP_BITS = 1;
const FUNCSEL_I2C = 3;

const IC_CON = 0x00;
const IC_TAR = 0x04;
const IC_SS_SCL_HCNT = 0x14;
const IC_SS_SCL_LCNT = 0x18;
const IC_FS_SCL_HCNT = 0x1c;
const IC_FS_SCL_LCNT = 0x20;
const IC_ENABLE = 0x6c;
const IC_SDA_HOLD = 0x7c;
const IC_ENABLE_STATUS = 0x9c;
const IC_FS_SPKLEN = 0xa0;
const IC_ENABLE_ENABLE = 1 << 0;
const IDLE = 0; // rp2040js I2CState.Idle
const WRITABLE_ONLY_DISABLED = new Map([
  [IC_CON, 'IC_CON'], [IC_TAR, 'IC_TAR'], [IC_SS_SCL_HCNT, 'IC_SS_SCL_HCNT'],
  [IC_SS_SCL_LCNT, 'IC_SS_SCL_LCNT'], [IC_FS_SCL_HCNT, 'IC_FS_SCL_HCNT'],
  [IC_FS_SCL_LCNT, 'IC_FS_SCL_LCNT'], [IC_FS_SPKLEN, 'IC_FS_SPKLEN'], [IC_SDA_HOLD, 'IC_SDA_HOLD'],
]);

// Minimum SCL phases and the fastest clock, in nanoseconds, for each speed the bus allows.
const SCL_LIMITS = {
  [I2CSpeed.Standard]: { name: 'standard', high: 4000, low: 4700, period: 10_000 },
  [I2CSpeed.FastMode]: { name: 'fast', high: 600, low: 1300, period: 2500 },
};

class I2cBus {
  // `sdaPin`/`sclPin`: where the devices are wired. Unless both pins are given to the I2C
  // controller, the devices hear nothing and every address goes unacknowledged. `bitNanos`
  // fixes the bit time instead of taking it from the controller (0: a bus taking no time).
  constructor(board, controller, { sdaPin, sclPin, bitNanos = null } = {}) {
    this.board = board;
    this.sdaPin = sdaPin;
    this.sclPin = sclPin;
    this.pins = [sdaPin, sclPin].filter((pin) => pin !== undefined);
    this.i2c = board.mcu.i2c[controller];
    this.controller = controller;
    this.fixedBitNanos = bitNanos;
    // Extra time a device holds the clock low after each byte (clock stretching).
    this.stretchNanos = 0;
    this.devices = new Map();
    this.device = null;
    this.transactions = [];
    this.current = null;
    // Register writes the controller dropped because it was enabled.
    this.ignoredWrites = [];
    this.spikeLength = 0x07; // IC_FS_SPKLEN after reset
    this.sdaHold = 0x01; // IC_SDA_HOLD after reset
    // Completions waiting for a device to let go of SCL (null: nobody holds it).
    this.heldCompletions = null;
    // SDA stuck low: SCL clocks through SIO still needed to free it (0: not stuck).
    this.sdaClocksToRelease = 0;
    this.startWaitingForSda = null;
    this.i2c.onStart = (repeated) => this.onStart(repeated);
    this.i2c.onConnect = (address, mode) => this.onConnect(address, mode);
    this.i2c.onWriteByte = (value) => this.onWriteByte(value);
    this.i2c.onReadByte = (ack) => this.onReadByte(ack);
    this.i2c.onStop = () => this.onStop();
    this.enforceControllerRules();
    this.watchSclThroughSio();
  }

  attach(address, device) {
    this.devices.set(address, device);
    return device;
  }

  // --- the controller's rules --------------------------------------------------------------

  // IC_ENABLE_STATUS.IC_EN: set while enabled, and while a transfer begun before disabling
  // has not yet ended.
  get controllerEnabled() {
    return (this.i2c.enable & IC_ENABLE_ENABLE) !== 0 || this.i2c.state !== IDLE;
  }

  enforceControllerRules() {
    const { i2c } = this;
    const read = i2c.readUint32.bind(i2c);
    const write = i2c.writeUint32.bind(i2c);
    i2c.readUint32 = (offset) => {
      switch (offset) {
        case IC_ENABLE_STATUS: return (read(offset) & ~1) | (this.controllerEnabled ? 1 : 0);
        case IC_FS_SPKLEN: return this.spikeLength;
        case IC_SDA_HOLD: return this.sdaHold;
        default: return read(offset);
      }
    };
    i2c.writeUint32 = (offset, value) => {
      const name = WRITABLE_ONLY_DISABLED.get(offset);
      if (name !== undefined && this.controllerEnabled) {
        this.ignoredWrites.push({ register: name, value, nanos: this.board.nanos });
        this.board.emulatorNotes?.push(
          `warn [I2C${this.controller}] ${name} write 0x${value.toString(16)} ignored: controller enabled`);
        return;
      }
      if (offset === IC_FS_SPKLEN) {
        if (value & 0xff) this.spikeLength = value & 0xff; // 0 is not a legal spike length
        return;
      }
      if (offset === IC_SDA_HOLD) {
        this.sdaHold = value & 0xffffff;
        return;
      }
      const stopping = offset === IC_ENABLE && (value & IC_ENABLE_ENABLE) === 0 && i2c.state !== IDLE;
      write(offset, value);
      // Disabled mid-transfer: the current byte is finished, then STOP.
      if (stopping) i2c.stop = true;
    };
  }

  // SCL high and low times, in nanoseconds, as programmed.
  sclTiming() {
    const { i2c } = this;
    const standard = i2c.speed === I2CSpeed.Standard;
    const hcnt = standard ? i2c.ssClockHighPeriod : i2c.fsClockHighPeriod;
    const lcnt = standard ? i2c.ssClockLowPeriod : i2c.fsClockLowPeriod;
    const nanosPerCycle = 1e9 / this.board.mcu.clkSys;
    return {
      high: (hcnt + this.spikeLength + 7) * nanosPerCycle,
      low: (lcnt + 1) * nanosPerCycle,
    };
  }

  checkSclTiming() {
    const limits = SCL_LIMITS[this.i2c.speed];
    const { high, low } = this.sclTiming();
    const us = (nanos) => `${(nanos / 1000).toFixed(3)} us`;
    if (!limits) throw new Error(`I2C${this.controller}: speed ${this.i2c.speed} is not one this bus allows`);
    if (high < limits.high || low < limits.low || high + low < limits.period) {
      throw new Error(`I2C${this.controller}: SCL high ${us(high)}, low ${us(low)} break ${limits.name} ` +
        `mode (at least ${us(limits.high)} high, ${us(limits.low)} low, ${us(limits.period)} a period)`);
    }
  }

  get bitNanos() {
    if (this.fixedBitNanos !== null) return this.fixedBitNanos;
    const { high, low } = this.sclTiming();
    return high + low;
  }

  set bitNanos(nanos) {
    this.fixedBitNanos = nanos;
  }

  // --- devices holding the lines -----------------------------------------------------------

  // A device holds SCL low from now on: no START, byte or STOP completes until releaseClock().
  holdClock() {
    if (this.heldCompletions === null) this.heldCompletions = [];
  }

  releaseClock() {
    const held = this.heldCompletions ?? [];
    this.heldCompletions = null;
    for (const { nanos, complete } of held) this.board.after(nanos, complete);
  }

  // A device left mid-byte by a reset drives SDA low until SCL has been clocked `clocks` more
  // times (at most nine: the rest of its byte and the acknowledge).
  holdSdaLow(clocks) {
    this.sdaClocksToRelease = clocks;
    this.board.drivePin(this.sdaPin, false);
  }

  get sdaHeldLow() {
    return this.sdaClocksToRelease > 0;
  }

  releaseSda() {
    this.sdaClocksToRelease = 0;
    const { board } = this;
    board.externalLevels[this.sdaPin] = undefined;
    const pin = board.mcu.gpio[this.sdaPin];
    pin.setInputValue(board.undrivenLevel(this.sdaPin, pin.value));
    const start = this.startWaitingForSda;
    this.startWaitingForSda = null;
    if (start) start();
  }

  // SCL clocks the firmware makes by hand (SIO driving the pin low, then letting it go), and
  // STOPs (SDA let go while SCL is high), logged as `sioClocks` and `sioStops`.
  watchSclThroughSio() {
    this.sioClocks = [];
    this.sioStops = [];
    if (this.sclPin === undefined) return;
    let sclLow = false;
    let sdaLow = false;
    this.board.onPinChange((index, state) => {
      const driven = this.board.outputLevel(index);
      if (index === this.sclPin) {
        if (driven === false) sclLow = true;
        else if (sclLow) {
          sclLow = false;
          this.sioClocks.push(this.board.nanos);
          if (this.sdaClocksToRelease > 0 && --this.sdaClocksToRelease === 0) this.releaseSda();
        }
      } else if (index === this.sdaPin) {
        if (driven === false) sdaLow = true;
        else if (sdaLow) {
          sdaLow = false;
          if (!sclLow) this.sioStops.push(this.board.nanos);
        }
      }
      return state;
    });
  }

  // --- the bus ------------------------------------------------------------------------------

  // Bits clocked over the bus in the logged transfers from `since` on.
  bitsSince(since = 0) {
    return this.transactions
      .filter((t) => t.startNanos >= since)
      .reduce((bits, t) => bits + t.bits, 0);
  }

  later(bits, complete) {
    const extra = bits === BYTE_BITS ? this.stretchNanos : 0;
    const nanos = bits * this.bitNanos + extra;
    if (this.heldCompletions !== null) this.heldCompletions.push({ nanos, complete });
    else this.board.after(nanos, complete);
    if (this.current) this.current.bits += bits;
  }

  onStart(repeated) {
    if (this.fixedBitNanos === null) this.checkSclTiming();
    if (this.sdaHeldLow && this.routed()) {
      // The bus is not free: the START waits for SDA to rise.
      this.startWaitingForSda = () => this.onStart(repeated);
      return;
    }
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
