'use strict';
// The clock sources and generators as strict as start-up code needs them to be: the crystal
// oscillator is stable only after its programmed start-up delay, a PLL locks some time after
// its VCO is powered with a valid setting (and loses lock when the setting changes), a
// glitchless mux shows its new source in SELECTED only after the switch, and switching clk_ref
// or clk_sys to a source that is not running is a fault. clk_usb is worked out so the USB
// controller can refuse to run without 48 MHz.

const { BasePeripheral } = require('rp2040js');

// XOSC
const XOSC_CTRL = 0x00;
const XOSC_STATUS = 0x04;
const XOSC_DORMANT = 0x08;
const XOSC_STARTUP = 0x0c;
const XOSC_COUNT = 0x1c;
const XOSC_ENABLE = 0xfab;
const XOSC_DISABLE = 0xd1e;
const XOSC_RANGE_1_15MHZ = 0xaa0;
const STATUS_STABLE = 1 << 31;
const STATUS_BADWRITE = 1 << 24;
const STATUS_ENABLED = 1 << 12;

// PLL
const PLL_CS = 0x0;
const PLL_PWR = 0x4;
const PLL_FBDIV_INT = 0x8;
const PLL_PRIM = 0xc;
const CS_LOCK = 1 << 31;
const PWR_PD = 1 << 0;
const PWR_POSTDIVPD = 1 << 3;
const PWR_VCOPD = 1 << 5;
// Lock time is not given as a figure for the RP2040; this is of the order reported for its
// PLLs, and the point is only that lock is not instant.
const PLL_LOCK_NANOS = 50e3;

// CLOCKS
const CLK_REF_CTRL = 0x30;
const CLK_REF_SELECTED = 0x38;
const CLK_SYS_CTRL = 0x3c;
const CLK_SYS_SELECTED = 0x44;
const CLK_USB_CTRL = 0x54;
const CLK_USB_DIV = 0x58;
const CTRL_ENABLE = 1 << 11;
const CTRL_KILL = 1 << 10;
const REF_SRC_ROSC = 0;
const REF_SRC_XOSC = 2;
const SYS_SRC_AUX = 1;
const SYS_AUX_PLL_SYS = 0;
const SYS_AUX_PLL_USB = 1;
const USB_AUX_PLL_USB = 0;
const USB_AUX_PLL_SYS = 1;
const USB_AUX_XOSC = 3;
// A glitchless switch takes a couple of cycles of the old and of the new source.
const SWITCH_CYCLES = 3;

class CrystalOscillator extends BasePeripheral {
  constructor(board) {
    super(board.mcu, 'XOSC');
    this.board = board;
    this.powerOn();
  }

  powerOn() {
    this.ctrl = XOSC_RANGE_1_15MHZ;
    this.startup = 0x00c4;
    this.badWrite = false;
    this.enabled = false;
    this.stableAt = Infinity;
  }

  // `neverStable`: a crystal that does not oscillate (cracked, unsoldered), for the firmware's
  // failure path.
  get stable() {
    return this.enabled && !this.neverStable && this.board.nanos >= this.stableAt;
  }

  readUint32(offset) {
    switch (offset) {
      case XOSC_CTRL: return this.ctrl;
      case XOSC_STATUS:
        return (this.stable ? STATUS_STABLE : 0) | (this.badWrite ? STATUS_BADWRITE : 0) |
          (this.enabled ? STATUS_ENABLED : 0) | (this.ctrl & 3);
      case XOSC_DORMANT: return 0;
      case XOSC_STARTUP: return this.startup;
      case XOSC_COUNT: return 0;
      default: return super.readUint32(offset);
    }
  }

  writeUint32(offset, value) {
    switch (offset) {
      case XOSC_CTRL: {
        const enable = (value >>> 12) & 0xfff;
        const range = value & 0xfff;
        if (range !== XOSC_RANGE_1_15MHZ && range !== 0) {
          this.warn(`FREQ_RANGE 0x${range.toString(16)} is not the 1-15 MHz range the board's ` +
            '12 MHz crystal needs');
        }
        this.ctrl = value & 0xffffff;
        if (enable === XOSC_ENABLE && !this.enabled) {
          this.enabled = true;
          const delay = (this.startup & 0x3fff) * 256 * (this.startup & (1 << 20) ? 4 : 1);
          this.stableAt = this.board.nanos + (delay * 1e9) / this.board.mcu.xoscFreq;
        } else if (enable === XOSC_DISABLE) {
          this.enabled = false;
          this.stableAt = Infinity;
        } else if (enable !== XOSC_ENABLE && enable !== 0) {
          this.badWrite = true;
        }
        break;
      }
      case XOSC_STATUS:
        if (value & STATUS_BADWRITE) this.badWrite = false;
        break;
      case XOSC_STARTUP: this.startup = value & 0x103fff; break;
      case XOSC_DORMANT:
        this.warn('dormant mode is not modelled');
        break;
      default: super.writeUint32(offset, value);
    }
  }
}

// Wraps the emulator's PLL (which computes the output frequency) with lock timing and the
// datasheet's limits.
class PllLock {
  constructor(board, pll, name) {
    this.board = board;
    this.pll = pll;
    this.name = name;
    this.lockAt = Infinity;
    const originalRead = pll.readUint32.bind(pll);
    const originalWrite = pll.writeUint32.bind(pll);
    pll.readUint32 = (offset) => {
      const value = originalRead(offset);
      return offset === PLL_CS ? (value & ~CS_LOCK) | (this.locked ? CS_LOCK : 0) : value;
    };
    pll.writeUint32 = (offset, value) => {
      originalWrite(offset, value);
      if (offset === PLL_CS || offset === PLL_FBDIV_INT || offset === PLL_PWR) this.relock();
    };
  }

  powerOn() {
    this.lockAt = Infinity;
  }

  get vcoRunning() {
    return (this.pll.pwr & (PWR_PD | PWR_VCOPD)) === 0;
  }

  // `neverLocks`: a PLL that does not lock, for the firmware's failure path.
  get locked() {
    return this.vcoRunning && !this.neverLocks && this.board.nanos >= this.lockAt;
  }

  // Output usable: locked and the post dividers powered.
  get running() {
    return this.locked && (this.pll.pwr & PWR_POSTDIVPD) === 0;
  }

  relock() {
    if (!this.vcoRunning) {
      this.lockAt = Infinity;
      return;
    }
    const { pll } = this;
    const refHz = this.board.mcu.xoscFreq / (pll.refdiv || 1);
    const vcoHz = refHz * pll.fbdiv;
    const problems = [];
    if (!this.board.xosc.stable) problems.push('the crystal is not stable');
    if (pll.refdiv < 1 || refHz < 5e6) problems.push(`reference ${refHz / 1e6} MHz is below 5 MHz`);
    if (pll.fbdiv < 16 || pll.fbdiv > 320) problems.push(`FBDIV ${pll.fbdiv} is outside 16..320`);
    if (vcoHz < 750e6 || vcoHz > 1600e6) problems.push(`VCO ${vcoHz / 1e6} MHz is outside 750..1600`);
    if (problems.length > 0) {
      this.board.fault(this.name, `VCO powered up but cannot lock: ${problems.join(', ')}`);
      this.lockAt = Infinity;
      return;
    }
    this.lockAt = this.board.nanos + PLL_LOCK_NANOS;
  }
}

// Wraps the emulator's clock generators: delayed SELECTED, source checks, clk_ref listeners.
class ClockGenerators {
  constructor(board) {
    this.board = board;
    const clocks = board.mcu.clocks;
    this.clocks = clocks;
    this.refListeners = [];
    this.powerOn();
    const originalRead = clocks.readUint32.bind(clocks);
    const originalWrite = clocks.writeUint32.bind(clocks);
    clocks.readUint32 = (offset) => {
      if (offset === CLK_REF_SELECTED) return this.selected('ref', originalRead(offset));
      if (offset === CLK_SYS_SELECTED) return this.selected('sys', originalRead(offset));
      return originalRead(offset);
    };
    clocks.writeUint32 = (offset, value) => {
      const before = { ref: clocks.refCtrl & 3, sys: clocks.sysCtrl & 1 };
      const refHzBefore = this.refHz;
      if (offset === CLK_REF_CTRL) this.checkRefSource(value & 3);
      if (offset === CLK_SYS_CTRL) this.checkSysSource(value);
      originalWrite(offset, value);
      this.startSwitch('ref', before.ref, clocks.refCtrl & 3);
      this.startSwitch('sys', before.sys, clocks.sysCtrl & 1);
      if (this.refHz !== refHzBefore) for (const listener of this.refListeners) listener();
    };
  }

  powerOn() {
    this.switching = { ref: null, sys: null };
  }

  // While a switch is under way SELECTED shows the old source.
  selected(which, now) {
    const pending = this.switching[which];
    if (pending && this.board.nanos < pending.until) return 1 << pending.from;
    return now;
  }

  startSwitch(which, from, to) {
    if (from === to) return;
    const slowestHz = Math.min(this.board.mcu.roscFreq, this.board.mcu.xoscFreq);
    this.switching[which] = { from, until: this.board.nanos + (SWITCH_CYCLES * 1e9) / slowestHz };
  }

  checkRefSource(source) {
    if (source === REF_SRC_XOSC && !this.board.xosc.stable) {
      this.board.fault('CLOCKS', 'clk_ref switched to the crystal before XOSC reports STABLE');
    } else if (source !== REF_SRC_XOSC && source !== REF_SRC_ROSC) {
      this.board.fault('CLOCKS', `clk_ref source ${source} is not modelled`);
    }
  }

  checkSysSource(ctrl) {
    if ((ctrl & 1) !== SYS_SRC_AUX) return;
    const aux = (ctrl >>> 5) & 7;
    const pll = aux === SYS_AUX_PLL_SYS ? this.board.pllSys
      : aux === SYS_AUX_PLL_USB ? this.board.pllUsb : null;
    if (pll && !pll.running) {
      this.board.fault('CLOCKS', `clk_sys switched to ${pll.name} while it is not locked ` +
        'with its post dividers running');
    }
  }

  // Reference clock frequency while clk_ref runs; the watchdog tick counts it.
  get refHz() {
    return this.clocks.refFreq;
  }

  // clk_usb in Hz, or 0 when the generator is off or its source is not running.
  get usbHz() {
    const ctrl = this.clocks.usbCtrl;
    if (!(ctrl & CTRL_ENABLE) || ctrl & CTRL_KILL) return 0;
    const divInt = (this.clocks.usbDiv >>> 8) & 3 || 4;
    const aux = (ctrl >>> 5) & 7;
    let sourceHz = 0;
    if (aux === USB_AUX_PLL_USB && this.board.pllUsb.running) sourceHz = this.board.mcu.pllUsb.frequency;
    if (aux === USB_AUX_PLL_SYS && this.board.pllSys.running) sourceHz = this.board.mcu.pllSys.frequency;
    if (aux === USB_AUX_XOSC && this.board.xosc.stable) sourceHz = this.board.mcu.xoscFreq;
    return sourceHz / divInt;
  }

  onRefChange(listener) {
    this.refListeners.push(listener);
  }
}

module.exports = { CrystalOscillator, PllLock, ClockGenerators, CLK_USB_CTRL, CLK_USB_DIV };
