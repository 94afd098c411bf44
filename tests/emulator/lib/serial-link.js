'use strict';
// The wired serial Bluetooth module (HC-05 class) that carries the node's Bluetooth port, as
// the chip's UART1 and GPIOs see it.
//
// - Data mode: what the chip sends goes to the connected remote device (`sent`), or nowhere
//   while none is connected; what the remote sends (`send`) reaches the chip at the data baud.
//   STATE is high while a remote is connected.
// - Booting: after power-up (`bootNanos`) and after AT+RESET (`resetNanos`) the module hears
//   nothing and reads KEY as its boot ends: high gives full command mode at 38400 until the
//   next reset, low data mode. `keptPower: true` is a module that stayed powered while the
//   chip restarted, its boot long over.
// - Mini command mode: KEY raised in data mode (no remote connected) gives command mode at the
//   data baud. `keyMode: 'level'` (the default, the strict reading) takes commands only while
//   KEY is high: KEY low is data mode again at once. `keyMode: 'untilReset'` stays in command
//   mode until a reset, whatever KEY does. Commands and replies are in hc05-commands.js;
//   replies come `replyNanos` after the command's last byte.
// - Bytes sent at a baud more than 3 % off the module's are garbage to it, as its replies are
//   to a chip listening at the wrong baud (the strict UART gives them a framing error).
// - Settings live in a ModuleFlash, so a test powers a second board up with the same module.
// - A remote connects only in data mode once the radio is up: at the end of the first boot,
//   or at once for a module that kept its power.
// - `present: false` is no module at all; `keyWired: false` a module whose KEY never sees the
//   chip's pin, so it stays in data mode and ignores commands.

const { Hc05Commands, ModuleFlash } = require('./hc05-commands');

const BITS_PER_FRAME = 10; // 8N1: start bit, eight data bits, stop bit
const FUNCSEL_UART = 2;
const FULL_COMMAND_BAUD = 38400;
const BAUD_TOLERANCE = 0.03;
const GARBAGE = 0xff;

class SerialLinkModule {
  // The module's RX is wired to `txPin`, its TX to `rxPin`: bytes pass only while those pins
  // are given to the UART.
  constructor(board, {
    uart = 1, txPin = 4, rxPin = 5, statePin = 6, keyPin = 7,
    flash = new ModuleFlash(), firmware = '2.0', refuse = {}, nameNeedsKey = true,
    present = true, keyWired = true, replyNanos = 1e6, keyMode = 'level', bootNanos = 1e9,
    resetNanos = 1e9, keptPower = false, silentAfterCommands = Infinity, remoteAtPowerUp = false,
  } = {}) {
    if (!['level', 'untilReset'].includes(keyMode)) throw new Error(`no KEY mode ${keyMode}`);
    this.board = board;
    this.uart = board.mcu.uart[uart];
    this.txPin = txPin;
    this.rxPin = rxPin;
    this.statePin = statePin;
    this.keyPin = keyPin;
    this.flash = flash;
    this.present = present;
    this.keyWired = keyWired;
    this.replyNanos = replyNanos;
    this.resetNanos = resetNanos;
    this.keyMode = keyMode;
    this.silentAfterCommands = silentAfterCommands;
    this.at = new Hc05Commands(flash, {
      firmware, refuse, nameNeedsKey, keyHigh: () => this.keyLevel(),
    });
    this.sent = []; // bytes from the chip that reached the remote: { value, nanos, cycles }
    this.fed = []; // bytes handed to the chip: { value, nanos, cycles }
    this.unrouted = 0; // bytes lost because a pin was not given to the UART
    this.modes = []; // { mode, nanos }: every change of mode
    this.wireFreeAt = 0;
    this.line = [];
    this.connected = false;
    this.remoteWaiting = false;
    this.uart.onByte = (value, { baud } = {}) => this.fromChip(value, baud);
    if (!present) {
      this.mode = 'absent';
      return;
    }
    board.onPinChange((index) => { if (index === keyPin) this.keyChanged(); });
    this.board.drivePin(this.statePin, false);
    // A module that kept its power while the chip restarted booted long ago, in data mode.
    this.radioReady = keptPower || remoteAtPowerUp;
    if (this.radioReady) {
      this.enterMode('data');
      if (remoteAtPowerUp) this.setConnected(true);
    } else {
      this.boot('booting', bootNanos);
    }
  }

  get settings() { return this.flash.settings; }
  get writes() { return this.flash.writes; }
  get commands() { return this.at.commands; }

  // The baud the module's UART runs at in its present mode. A new data baud takes effect at
  // the next reset, so mini command mode keeps the one it was entered at.
  get lineBaud() {
    if (this.mode === 'fullCommand') return FULL_COMMAND_BAUD;
    if (this.mode === 'command') return this.commandBaud;
    return this.settings.uart.baud;
  }

  get frameNanos() { return (BITS_PER_FRAME * 1e9) / this.lineBaud; }

  get inCommandMode() { return this.mode === 'command' || this.mode === 'fullCommand'; }

  // The module has finished any boot and is in the mode it will stay in.
  get settled() { return this.mode !== 'resetting' && this.mode !== 'booting'; }

  keyLevel() {
    if (!this.keyWired) return false;
    const driven = this.board.outputLevel(this.keyPin);
    if (driven !== null) return driven;
    return this.board.mcu.gpio[this.keyPin].pullupEnabled;
  }

  enterMode(mode) {
    if (mode === 'command') this.commandBaud = this.settings.uart.baud;
    this.mode = mode;
    this.line = [];
    this.modes.push({ mode, nanos: this.board.nanos });
    if (mode === 'data' && this.remoteWaiting) this.setConnected(true);
  }

  keyChanged() {
    const high = this.keyLevel();
    if (this.mode === 'data' && !this.connected && high) this.enterMode('command');
    else if (this.mode === 'command' && !high && this.keyMode === 'level') this.enterMode('data');
  }

  routed(pin) {
    return this.board.mcu.gpio[pin].functionSelect === FUNCSEL_UART;
  }

  // A remote device connects (as soon as the module's radio is up in data mode) or goes away.
  setConnected(connected) {
    if (!this.present) throw new Error('no module to connect to');
    const possible = this.mode === 'data' && this.radioReady;
    this.remoteWaiting = connected && !possible;
    this.connected = connected && possible;
    this.board.drivePin(this.statePin, this.connected);
  }

  fromChip(value, baud) {
    const { board } = this;
    if (!this.routed(this.txPin)) {
      this.unrouted += 1;
      return;
    }
    if (!this.present || !this.settled) return;
    const heard = baud === undefined || Math.abs(baud - this.lineBaud) <= this.lineBaud * BAUD_TOLERANCE;
    const byte = heard ? value : GARBAGE;
    if (this.mode === 'data') {
      if (this.connected) this.sent.push({ value: byte, nanos: board.nanos, cycles: board.cycles });
      return;
    }
    if (this.commands.length >= this.silentAfterCommands) return;
    if (byte !== 0x0a) {
      this.line.push(byte);
      return;
    }
    const bytes = this.line;
    this.line = [];
    if (bytes.length === 0) return;
    // Every command ends with CR LF; a bare LF ends a line the module does not understand.
    const complete = bytes.at(-1) === 0x0d;
    const text = Buffer.from(complete ? bytes.slice(0, -1) : bytes).toString('latin1');
    const { lines, reset } = complete ? this.at.execute(text) : { lines: ['ERROR:(0)'] };
    board.after(this.replyNanos, () => {
      const replyEnds = lines.length ? this.toChip(lines.map((l) => `${l}\r\n`).join('')) : board.nanos;
      if (reset) board.after(replyEnds - board.nanos, () => this.reset());
    });
  }

  reset() {
    if (this.connected) this.remoteWaiting = true; // the remote's link drops, and it comes back
    this.connected = false;
    this.board.drivePin(this.statePin, false);
    this.boot('resetting', this.resetNanos);
  }

  // Boots for `nanos`, hearing nothing, and reads KEY as the boot ends.
  boot(mode, nanos) {
    this.mode = mode;
    this.line = [];
    this.modes.push({ mode, nanos: this.board.nanos });
    this.board.after(nanos, () => {
      this.radioReady = true;
      this.enterMode(this.keyLevel() ? 'fullCommand' : 'data');
    });
  }

  // Bytes from the module's TX to the chip's RX at the module's baud, back to back; each
  // reaches the chip's UART when its stop bit is in. Returns when the last one arrives.
  toChip(bytes) {
    const values = typeof bytes === 'string' ? Buffer.from(bytes, 'latin1') : bytes;
    const baud = this.lineBaud;
    const frameNanos = this.frameNanos;
    let at = Math.max(this.board.nanos, this.wireFreeAt);
    for (const value of values) {
      at += frameNanos;
      this.board.after(at - this.board.nanos, () => {
        if (!this.routed(this.rxPin)) {
          this.unrouted += 1;
          return;
        }
        this.fed.push({ value, nanos: this.board.nanos, cycles: this.board.cycles });
        this.uart.feedByte(value, { baud });
      });
    }
    this.wireFreeAt = at;
    return at;
  }

  // Sends bytes from the remote device; they reach the chip at the data baud. Returns the
  // emulated time the last one arrives.
  send(bytes) {
    if (!this.connected) throw new Error('no remote device is connected to the module');
    return this.toChip(bytes);
  }

  // Everything the remote device has received so far, as text.
  sentText(from = 0) {
    return Buffer.from(this.sent.slice(from).map((b) => b.value)).toString('latin1');
  }

  get wireIdle() {
    return this.board.nanos >= this.wireFreeAt;
  }
}

module.exports = { SerialLinkModule, BITS_PER_FRAME, FULL_COMMAND_BAUD };
