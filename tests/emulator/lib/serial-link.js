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
//   mode until a reset, whatever KEY does. Commands and replies are in hc05-commands.js.
// - Replies come `replyNanos` after the command's last byte, and `writeNanos` after a command
//   that writes a setting to the module's flash. Both default to the slowest the node must
//   work with: a query answered after 110 ms and a settings write after 150 ms, where the
//   command sheets promise only "usually well under 100 ms". `slowReplies` gives single commands a
//   latency of their own, as { 'AT+NAME?': 400e6 } (by prefix).
// - The data baud the module's flash holds takes effect at its next boot (power-up or
//   AT+RESET): data mode, and mini command mode entered from it, keep running at the one the
//   last boot read.
// - Bytes sent at a baud more than 3 % off the module's are garbage to it, as its replies are
//   to a chip listening at the wrong baud (the strict UART gives them a framing error).
// - Settings live in a ModuleFlash, so a test powers a second board up with the same module.
// - A remote connects only in data mode once the radio is up: at the end of the first boot,
//   or at once for a module that kept its power. One that wants to connect (`setConnected`)
//   does so the instant the module is in data mode (its reboot ends, KEY falls), or
//   `remoteDelayNanos` after, should the module still be in data mode then; `onRemoteConnected`
//   hears of each connection.
// - `present: false` is no module at all; `keyWired: false` a module whose KEY never sees the
//   chip's pin, so it stays in data mode and ignores commands.

const { Hc05Commands, ModuleFlash } = require('./hc05-commands');

const BITS_PER_FRAME = 10; // 8N1: start bit, eight data bits, stop bit
const FUNCSEL_UART = 2;
const FULL_COMMAND_BAUD = 38400;
const BAUD_TOLERANCE = 0.03;
const GARBAGE = 0xff;
const SLOWEST_REPLY_NANOS = 110e6;
const SLOWEST_WRITE_NANOS = 150e6;
// Commands that write the module's flash.
const SETTINGS_WRITE = /^AT\+(NAME|ROLE|PSWD|UART)=|^AT\+ORGL$/;

class SerialLinkModule {
  // The module's RX is wired to `txPin`, its TX to `rxPin`: bytes pass only while those pins
  // are given to the UART.
  constructor(board, {
    uart = 1, txPin = 4, rxPin = 5, statePin = 6, keyPin = 7,
    flash = new ModuleFlash(), firmware = '2.0', refuse = {}, nameNeedsKey = true,
    present = true, keyWired = true, replyNanos = SLOWEST_REPLY_NANOS,
    writeNanos = SLOWEST_WRITE_NANOS, keyMode = 'level', bootNanos = 1e9, resetNanos = 1e9,
    keptPower = false, silentAfterCommands = Infinity, remoteAtPowerUp = false,
    remoteDelayNanos = 0, slowReplies = {},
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
    this.writeNanos = writeNanos;
    this.slowReplies = slowReplies;
    this.resetNanos = resetNanos;
    this.remoteDelayNanos = remoteDelayNanos;
    this.onRemoteConnected = null;
    this.keyRaisedWhileConnected = 0;
    this.dataBaud = flash.settings.uart.baud;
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

  // The baud the module's UART runs at in its present mode: 38400 in full command mode, else
  // the data baud its last boot read, whatever has been written since.
  get lineBaud() {
    if (this.mode === 'fullCommand') return FULL_COMMAND_BAUD;
    return this.dataBaud;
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
    this.mode = mode;
    this.line = [];
    this.modes.push({ mode, nanos: this.board.nanos });
    if (mode === 'data' && this.remoteWaiting) this.connectWaitingRemote();
  }

  // A remote that wants to connect does so once the module has been in data mode for
  // `remoteDelayNanos`.
  connectWaitingRemote() {
    if (this.remoteDelayNanos === 0) {
      this.setConnected(true);
      return;
    }
    const entered = this.modes.length;
    this.board.after(this.remoteDelayNanos, () => {
      if (this.remoteWaiting && this.mode === 'data' && this.modes.length === entered) {
        this.setConnected(true);
      }
    });
  }

  // KEY raised in data mode gives mini command mode. With a remote connected, a module that
  // reads KEY as a level drops the link for it; one that reads KEY only at boot keeps the link.
  keyChanged() {
    const high = this.keyLevel();
    if (this.mode === 'data' && high && this.connected) {
      this.keyRaisedWhileConnected += 1;
      if (this.keyMode !== 'level') return;
      this.remoteWaiting = true;
      this.connected = false;
      this.board.drivePin(this.statePin, false);
    }
    if (this.mode === 'data' && high) this.enterMode('command');
    else if (this.mode === 'command' && !high && this.keyMode === 'level') this.enterMode('data');
  }

  routed(pin) {
    return this.board.mcu.gpio[pin].functionSelect === FUNCSEL_UART;
  }

  // A remote device connects (as soon as the module's radio is up in data mode) or goes away.
  setConnected(connected) {
    if (!this.present) throw new Error('no module to connect to');
    const possible = this.mode === 'data' && this.radioReady;
    const was = this.connected;
    this.remoteWaiting = connected && !possible;
    this.connected = connected && possible;
    this.board.drivePin(this.statePin, this.connected);
    if (this.connected && !was && this.onRemoteConnected) this.onRemoteConnected();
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
    const slow = Object.keys(this.slowReplies).find((prefix) => text.startsWith(prefix));
    const usual = SETTINGS_WRITE.test(text) ? this.writeNanos : this.replyNanos;
    const latency = slow === undefined ? usual : this.slowReplies[slow];
    board.after(latency, () => {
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
      this.dataBaud = this.settings.uart.baud;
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

module.exports = {
  SerialLinkModule, BITS_PER_FRAME, FULL_COMMAND_BAUD, SLOWEST_REPLY_NANOS, SLOWEST_WRITE_NANOS,
};
