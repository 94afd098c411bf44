'use strict';
// One emulated RP2040 running a firmware image, booted the way the chip boots, with time that
// advances as the core runs.
//
// The UF2 goes into flash as a drag-and-drop copy would put it there. A boot-ROM stand-in then
// does the ROM's flash boot: it reads the first 256 bytes, checks their seal and enters them in
// SRAM, so the image's own boot block sets up execute-in-place and hands over to the vector
// table. The emulator's lenient blocks are replaced or fenced where start-up code depends on
// them: RESETS (a block held in reset reads 0), the oscillators and PLLs (they take time to
// come up), the watchdog tick (without it the timer stands still), the XIP SSI and the flash
// (reads from flash need XIP set up). Anything the emulator warns about fails the run.
//
// Time only moves because we move it: each instruction ticks the clock by its cycles at the
// current system clock, and a core waiting for an interrupt skips straight to the next alarm.
// Device models schedule their own work on the same clock, so everything shares one timeline.
//
// Power: `powerCut()` takes the chip's power away now (the flash part loses an operation under
// way, leaving its page or sector undefined; the chip stops), `powerOn()` gives it back (the
// chip starts as from power-on: every block, the watchdog and its scratch, CHIP_RESET, SRAM
// pseudo-random), `schedulePowerCut(atNanos, { variant, offNanos })` cuts at an emulated
// instant and, with `offNanos`, powers on that long after, and `powerCutDuring(index,
// { fraction, variant, offNanos })` cuts that far (0..1) into the flash's operation number
// `index` (its journal index). Device models keep their power; a test that wants the whole
// bench powered up anew boots a new Board (or node) from `flashImage`.

const { RP2040, GPIOPinState } = require('rp2040js');
const { readUf2 } = require('./uf2');
const { readSymbols } = require('./elf');
const { installStrictUarts } = require('./pl011-uart');
const { BootRom } = require('./boot-rom');
const { QspiFlash, uniqueIdBytes } = require('./qspi-flash');
const { ChipResets, snapshot, restore } = require('./chip-resets');
const { CrystalOscillator, PllLock, ClockGenerators } = require('./chip-clocks');
const { TickGenerator, TickedTimer, Watchdog } = require('./chip-timer');
const { ChipResetCause } = require('./chip-reset-cause');
const { FLASH_SIZE } = require('./serial-flash');
const { pseudoRandomBytes } = require('./flash-journal');

const FLASH_BASE = 0x10000000;
const VECTOR_TABLE = 0x10000100;
const NANOS_PER_SECOND = 1e9;
// PADS_BANK0 GPIOn at reset on silicon: input enabled, 4 mA, pull-down, Schmitt trigger.
const SILICON_PAD_RESET = 0x56;
const FUNCSEL_NULL = 0x1f;
// A Pico W's flash ID unless a test gives its own; what matters is that it is fixed.
const DEFAULT_FLASH_UNIQUE_ID = 'E6614C311B7A5E2F';
// PSM WDSEL: the watchdog restarts every domain but the two oscillators.
const PSM_WDSEL_ALL_BUT_OSCILLATORS = 0x1fffc;
const PSM_WDSEL_XOSC = 1 << 1;
const PSM_BASE_KEY = 0x40010;

// What the other rooms' models do not cover yet; each line goes when its model does. Nothing
// here is about start-up, clocks or flash.
const KNOWN_MODEL_GAPS = [
  /^warn \[I2C[01]\] Unimplemented peripheral write to 0x30:/, // IC_INTR_MASK
];

class EmulationTimeout extends Error {}
class EmulatorFault extends Error {}

function isDriven(state) {
  return state === GPIOPinState.Low || state === GPIOPinState.High;
}

class Board {
  // `flashUniqueId`: the 64-bit ID the flash answers to 4Bh, as 16 hex digits or a BigInt.
  // `brokenClock`: 'XOSC', 'PLL_SYS' or 'PLL_USB' never comes up, for start-up's failure path.
  // `chipReset`: what started the chip, as CHIP_RESET tells it: 'power-on' (the board was just
  // powered up), 'run-pin' or 'debug' (it kept its power).
  // `flash`: options for the flash part (serial-flash.js): `timing` ('maximum' by default,
  // 'typical' or { pageProgramNanos, sectorEraseNanos, blockEraseNanos }), `cutVariant` (what
  // a cut leaves: 'pseudo-random' by default, 'erased', 'zeros', 'half-done') and `seed`.
  // `flashImage`: the flash's raw bytes (up to 2 MiB, the rest erased) to boot from instead of
  // the UF2, e.g. `board.flash.journal.imageCutDuring(k)` of another run; compose one with a
  // UF2 over it through `Board.flashImageWithUf2`.
  constructor(imagePath, {
    flashUniqueId = DEFAULT_FLASH_UNIQUE_ID, brokenClock = null, chipReset = 'power-on',
    flash = {}, flashImage = null,
  } = {}) {
    this.mcu = new RP2040();
    installStrictUarts(this.mcu);
    this.clock = this.mcu.clock;
    // An image is named by its ELF or its UF2; the UF2 beside the ELF is what boots, and the
    // ELF is read for symbols only.
    this.imagePath = imagePath;
    this.elfPath = imagePath.replace(/\.uf2$/, '.elf');
    this.uf2Path = imagePath.replace(/\.elf$/, '.uf2');
    // Everything the emulator or a model reported; the first one not excused stops the run.
    this.emulatorNotes = [];
    this.faults = [];
    const note = (level) => (component, message) => {
      const text = `${level} [${component}] ${message}`;
      this.emulatorNotes.push(text);
      if (!KNOWN_MODEL_GAPS.some((gap) => gap.test(text))) this.faults.push(text);
    };
    this.mcu.logger = { debug() {}, info() {}, warn: note('warn'), error: note('error') };

    this.cycleBase = 0;
    this.activity = { awakeCycles: 0, asleepCycles: 0, asleepNanos: 0 };
    this.chipResets = [];
    this.pendingChipReset = null;
    this.haltedInUsbBoot = false;
    this.poweredOff = false;
    this.powerCuts = []; // { nanos, operation (the flash journal index cut, or null) }

    this.installChipModels(uniqueIdBytes(flashUniqueId), flash);
    this.chipResetCause = new ChipResetCause(this, chipReset);
    this.mcu.peripherals[0x40064] = this.chipResetCause;
    if (brokenClock === 'XOSC') this.xosc.neverStable = true;
    else if (brokenClock === 'PLL_SYS') this.pllSys.neverLocks = true;
    else if (brokenClock === 'PLL_USB') this.pllUsb.neverLocks = true;
    else if (brokenClock !== null) throw new Error(`no clock named ${brokenClock}`);
    if (flashImage) this.loadRawImage(flashImage);
    else this.loadImage(this.uf2Path);
    this.coreAtPowerOn = snapshot(this.mcu.core);
    this.stateAtPowerOn = [this.mcu.sio, this.mcu.ppb, this.mcu.clocks,
      this.mcu.peripherals[PSM_BASE_KEY]].map((model) => ({ model, saved: snapshot(model) }));
    this.fixCoreSleep();

    // Levels that something outside the chip puts on each pin while the chip does not drive
    // it; undefined means nothing is attached and the pad's pulls decide.
    this.externalLevels = new Array(this.mcu.gpio.length).fill(undefined);
    this.edges = [];
    this.pinListeners = [];
    this.mirrorPads();
    this.powerOnPins();
    this.boot();
  }

  installChipModels(uniqueId, flashOptions) {
    const mcu = this.mcu;
    this.xosc = new CrystalOscillator(this);
    mcu.peripherals[0x40024] = this.xosc;
    this.pllSys = new PllLock(this, mcu.pllSys, 'PLL_SYS');
    this.pllUsb = new PllLock(this, mcu.pllUsb, 'PLL_USB');
    this.clockGenerators = new ClockGenerators(this);
    this.tick = new TickGenerator(this);
    this.timer = new TickedTimer(this, this.tick);
    this.watchdog = new Watchdog(this, this.tick);
    mcu.peripherals[0x40058] = this.watchdog;
    this.qspi = new QspiFlash(this, { uniqueId, flash: flashOptions });
    this.resets = new ChipResets(this, {
      TIMER: this.timer,
      IO_QSPI: this.qspi.io,
    });
    this.resets.onPowerOn('PLL_SYS', () => this.pllSys.powerOn());
    this.resets.onPowerOn('PLL_USB', () => this.pllUsb.powerOn());
    this.resets.onPowerOn('TIMER', () => this.timer.powerOn());
    this.resets.onPowerOn('IO_QSPI', () => this.qspi.io.powerOn());
    this.resets.onPowerOn('IO_BANK0', () => this.powerOnPins());
    this.resets.onPowerOn('PADS_BANK0', () => this.powerOnPads());
    // The UARTs' alarms and interrupt line are not plain state: a reset cancels a frame on the
    // wire and drops the line with the rest.
    this.resets.onPowerOn('UART0', (uart) => uart.reset());
    this.resets.onPowerOn('UART1', (uart) => uart.reset());
    this.fenceUsbClock();
  }

  // USB works only on a 48 MHz clk_usb: without it the controller's registers do not answer.
  fenceUsbClock() {
    const usb = this.mcu.usbCtrl;
    for (const name of ['readUint32', 'writeUint32Atomic']) {
      const original = usb[name].bind(usb);
      usb[name] = (...args) => {
        const hz = this.usbClockHz;
        if (hz !== 48e6) {
          this.fault('USB', `controller register access with clk_usb at ${hz / 1e6} MHz, not 48`);
          return 0;
        }
        return original(...args);
      };
    }
  }

  // clk_usb as the clock generators make it, in Hz (0 while it is stopped).
  get usbClockHz() {
    return this.clockGenerators.usbHz;
  }

  // What the USB boot loader does with a UF2 copied onto its drive: the image goes into flash,
  // and boots at the next restart. `imagePath` names its ELF, as at construction.
  reflash(imagePath) {
    this.imagePath = imagePath;
    this.elfPath = imagePath.replace(/\.uf2$/, '.elf');
    this.uf2Path = imagePath.replace(/\.elf$/, '.uf2');
    this.mcu.flash.fill(0xff);
    this.loadImage(this.uf2Path);
    this.flash.journal.reset();
  }

  // The flash part: commands, `journal`, `refused`, `powerCut` (serial-flash.js).
  get flash() {
    return this.qspi.flash;
  }

  // A copy of the flash's 2 MiB as they are now.
  flashImage() {
    return this.mcu.flash.slice(0, FLASH_SIZE);
  }

  // `base` (a raw flash image, erased by default) with the UF2's pages written over it, as
  // the USB boot loader would leave it.
  static flashImageWithUf2(uf2Path, base = null) {
    const image = new Uint8Array(FLASH_SIZE).fill(0xff);
    if (base) image.set(base.subarray(0, FLASH_SIZE));
    for (const { address, data } of readUf2(uf2Path).blocks) image.set(data, address - FLASH_BASE);
    return image;
  }

  loadRawImage(image) {
    if (!(image instanceof Uint8Array) || image.length > FLASH_SIZE) {
      throw new Error('flashImage: a Uint8Array of at most 2 MiB');
    }
    this.mcu.flash.fill(0xff);
    this.mcu.flash.set(image);
  }

  loadImage(imagePath) {
    const { blocks } = readUf2(imagePath);
    const flash = this.mcu.flash;
    for (const { address, data } of blocks) {
      flash.set(data, address - FLASH_BASE);
    }
  }

  // The emulator's pads start differently from the chip's; firmware may rely on the chip's.
  powerOnPads() {
    for (const pin of this.mcu.gpio) {
      pin.padValue = SILICON_PAD_RESET;
      pin.checkForUpdates();
    }
  }

  powerOnPins() {
    for (const pin of this.mcu.gpio) {
      pin.ctrl = FUNCSEL_NULL;
      pin.irqEnableMask = 0;
      pin.irqForceMask = 0;
      pin.irqStatus = 0;
      pin.checkForUpdates();
    }
    this.powerOnPads();
  }

  // From the chip leaving reset to the image's boot block: clk_sys on the ring oscillator.
  boot() {
    this.mcu.updateClocks();
    this.bootRom = this.bootRom || new BootRom(this);
    this.bootRom.abandon();
    this.bootRom.bootFromFlash();
  }

  // The watchdog restarts the chip at the next instruction boundary. A program or erase under
  // way is taken as lost there and then, as a power cut would lose it (the harsher reading: the
  // part itself would finish it, under a boot ROM reading a busy flash).
  watchdogReset() {
    if (this.poweredOff) return;
    this.flash.powerCut({ cause: 'watchdog' });
    this.pendingChipReset = 'watchdog';
  }

  // Power leaves the chip and its flash now; nothing runs until `powerOn()`. Returns the flash
  // journal entry of the operation the cut interrupted, or null. `variant` overrides the
  // flash's `cutVariant` for this cut.
  powerCut({ variant } = {}) {
    if (this.poweredOff) throw new Error('powerCut: the board is already off');
    const entry = this.flash.powerCut({ variant, cause: 'power-cut' });
    this.powerCuts.push({ nanos: this.nanos, operation: entry ? entry.index : null });
    this.poweredOff = true;
    this.pendingChipReset = null;
    this.bootRom.abandon();
    this.watchdog.powerOn();
    this.resets.resetAll(); // no block runs unpowered: no timer alarms, no UART frames
    return entry;
  }

  // Power comes back: the chip starts as from power-on at the next step.
  powerOn() {
    if (!this.poweredOff) throw new Error('powerOn: the board is not off');
    this.poweredOff = false;
    this.pendingChipReset = 'power-on';
  }

  // Cuts power at emulated time `atNanos` (now if past); with `offNanos`, power returns that
  // long after the cut.
  schedulePowerCut(atNanos, { variant, offNanos = null } = {}) {
    return this.after(Math.max(0, atNanos - this.nanos), () => {
      if (this.poweredOff) return;
      this.powerCut({ variant });
      if (offNanos !== null) this.after(offNanos, () => this.powerOn());
    });
  }

  // Cuts power `fraction` of the way through the flash's operation number `index` (counted in
  // its journal) once that operation starts.
  powerCutDuring(index, { fraction = 0.5, variant, offNanos = null } = {}) {
    if (!(fraction >= 0 && fraction < 1)) throw new Error(`powerCutDuring: fraction ${fraction}`);
    this.flash.onOperation((entry) => {
      if (entry.index !== index) return;
      const at = entry.startedAt + fraction * (entry.endsAt - entry.startedAt);
      this.schedulePowerCut(at, { variant, offNanos });
    });
  }

  // What power-on resets beyond a watchdog restart: the watchdog block with its scratch and
  // reason, the tick, the oscillator, CHIP_RESET; SRAM comes up holding noise.
  powerOnChip() {
    this.tick.powerOn();
    this.watchdog.powerOn();
    this.watchdog.scratch.fill(0);
    this.watchdog.reason = 0;
    this.chipResetCause.powerOn();
    const noise = pseudoRandomBytes(this.powerCuts.length);
    const { sram } = this.mcu;
    for (let i = 0; i < sram.length; i++) sram[i] = noise();
    this.haltedInUsbBoot = false; // the ROM boots anew, from flash if the seal holds
    this.bootRom.usbBoot = null;
    this.restartChip('power-on');
  }

  // Everything the selected power domains hold goes back to power-on; SRAM keeps its contents,
  // the watchdog its scratch registers and reason, as on silicon.
  restartChip(reason) {
    const powerOn = reason === 'power-on';
    const wdsel = this.mcu.peripherals[PSM_BASE_KEY].wdsel;
    if (!powerOn &&
        (wdsel & PSM_WDSEL_ALL_BUT_OSCILLATORS) !== PSM_WDSEL_ALL_BUT_OSCILLATORS) {
      this.fault('PSM', `watchdog fired with PSM WDSEL 0x${wdsel.toString(16)}: only some ` +
        'domains would restart, which the model does not do');
      return;
    }
    this.chipResets.push({ reason, nanos: this.nanos, cycles: this.cycles });
    this.cycleBase += this.mcu.core.cycles;
    restore(this.mcu.core, this.coreAtPowerOn);
    for (const { model, saved } of this.stateAtPowerOn) restore(model, saved);
    this.clockGenerators.powerOn();
    if (powerOn || wdsel & PSM_WDSEL_XOSC) this.xosc.powerOn();
    this.resets.resetAll();
    this.qspi.chipRestarted();
    for (const pin of this.mcu.gpio) pin.checkForUpdates();
    this.boot();
  }

  // The firmware's halt message (orvane_panic_message), or null while it has not halted.
  panicMessage() {
    const { symbols } = readSymbols(this.elfPath);
    const pointer = this.mcu.sramView.getUint32(symbols.orvane_panic_message - 0x20000000, true);
    if (pointer === 0) return null;
    const bytes = [];
    for (let at = pointer - FLASH_BASE; this.mcu.flash[at] !== 0 && bytes.length < 200; at++) {
      bytes.push(this.mcu.flash[at]);
    }
    return Buffer.from(bytes).toString('latin1');
  }

  // The boot ROM's USB boot loader: the image no longer runs. Tests read `bootRom.usbBoot`.
  // The loader starts by resetting the USB controller, so the image's device leaves the bus.
  haltInUsbBoot() {
    this.haltedInUsbBoot = true;
    this.resets.holdInReset(['USBCTRL']);
  }

  // A fault seen by a model of this harness rather than by the emulator itself.
  fault(component, message) {
    this.mcu.logger.warn(component, message);
  }

  checkFaults() {
    if (this.faults.length > 0) {
      const faults = this.faults.splice(0);
      throw new EmulatorFault(`emulator: ${faults.slice(0, 5).join('; ')}` +
        (faults.length > 5 ? ` (and ${faults.length - 5} more)` : ''));
    }
  }

  // rp2040js takes a pending interrupt out of WFI even with PRIMASK set, and misses one that
  // was pending before the WFI. The M0+ wakes from WFI on any pending enabled interrupt and,
  // with PRIMASK set, runs on after the WFI without taking it: the sleep-safe idiom
  // (cpsid; check; wfi; cpsie) depends on exactly that.
  fixCoreSleep() {
    const board = this;
    const core = this.mcu.core;
    const original = core.checkForInterrupts.bind(core);
    core.checkForInterrupts = function checkForInterrupts() {
      if (this.waiting && this.PM) {
        if (this.pendingInterrupts & this.enabledInterrupts) this.waiting = false;
        return false;
      }
      return original();
    };
    this.wakeIfPending = () => {
      const c = board.mcu.core;
      if (c.waiting && c.pendingInterrupts & c.enabledInterrupts) {
        if (c.PM) c.waiting = false;
        else if (c.checkForInterrupts()) c.waiting = false;
      }
    };
  }

  // A pad with its input enabled reads the level on the pin, which for a driven output is the
  // level driven. The emulator does not loop that back, so we do.
  mirrorPads() {
    this.mcu.gpio.forEach((pin, index) => {
      pin.addListener((state) => {
        if (isDriven(state)) {
          const level = state === GPIOPinState.High;
          this.edges.push({ pin: index, level, nanos: this.clock.nanos, cycles: this.cycles });
          pin.setInputValue(level);
        } else {
          pin.setInputValue(this.undrivenLevel(index, state));
        }
        for (const listener of this.pinListeners) listener(index, state);
      });
    });
  }

  undrivenLevel(index, state) {
    const external = this.externalLevels[index];
    if (external !== undefined) return external;
    return state === GPIOPinState.InputPullUp;
  }

  // Drives a pin from outside, as an attached module would. The chip sees it while it does not
  // drive the pin itself.
  drivePin(index, level) {
    this.externalLevels[index] = level;
    const pin = this.mcu.gpio[index];
    if (!isDriven(pin.value)) pin.setInputValue(level);
  }

  // What the chip drives on the pin: true/false, or null when the pin is not an output.
  outputLevel(index) {
    const state = this.mcu.gpio[index].value;
    if (!isDriven(state)) return null;
    return state === GPIOPinState.High;
  }

  onPinChange(listener) {
    this.pinListeners.push(listener);
  }

  get nanos() {
    return this.clock.nanos;
  }

  // Core cycles since power-on, across watchdog restarts.
  get cycles() {
    return this.cycleBase + this.mcu.core.cycles;
  }

  // Cycles of clk_sys so far, split into those the core ran and those it slept in WFI.
  get sleepShare() {
    const { awakeCycles, asleepCycles } = this.activity;
    return asleepCycles / (awakeCycles + asleepCycles);
  }

  // Runs one instruction, or, while the core waits for an interrupt, jumps to the next alarm
  // (but not past `limitNanos`): an interrupt raised by that alarm ends the wait. Returns
  // false when the core sleeps with nothing left to wake it (time then jumps to the limit).
  step(limitNanos = Infinity) {
    const { mcu, clock } = this;
    if (this.pendingChipReset) {
      const reason = this.pendingChipReset;
      this.pendingChipReset = null;
      if (reason === 'power-on') this.powerOnChip();
      else this.restartChip(reason);
    }
    this.checkFaults();
    const core = mcu.core;
    if (this.haltedInUsbBoot || this.poweredOff) return this.sleepUntil(limitNanos);
    if (core.waiting) this.wakeIfPending();
    if (core.waiting) {
      const toAlarm = clock.nanosToNextAlarm;
      if (toAlarm <= 0) {
        clock.tick(0); // an alarm due right now still fires
        if (!core.waiting) return true;
        return this.sleepUntil(limitNanos);
      }
      this.asleep(Math.min(toAlarm, limitNanos - clock.nanos));
      return true;
    }
    const before = core.cycles;
    mcu.step();
    const spent = core.cycles - before;
    this.activity.awakeCycles += spent;
    clock.tick((spent * NANOS_PER_SECOND) / mcu.clkSys);
    return true;
  }

  asleep(nanos) {
    if (!(nanos > 0) || nanos === Infinity) return;
    this.activity.asleepNanos += nanos;
    this.activity.asleepCycles += (nanos * this.mcu.clkSys) / NANOS_PER_SECOND;
    this.clock.tick(nanos);
  }

  sleepUntil(limitNanos) {
    if (limitNanos !== Infinity && limitNanos > this.clock.nanos) {
      const toAlarm = this.clock.nanosToNextAlarm;
      if (toAlarm > 0 && toAlarm < limitNanos - this.clock.nanos) {
        this.asleep(toAlarm);
        return true;
      }
      this.asleep(limitNanos - this.clock.nanos);
    }
    return false;
  }

  // Runs for `nanos` of emulated time.
  runFor(nanos) {
    const end = this.clock.nanos + nanos;
    while (this.clock.nanos < end) {
      if (!this.step(end)) break;
    }
    this.checkFaults();
  }

  // Runs until `condition()` holds, checking after every instruction. Gives up after
  // `timeoutNanos` of emulated time with an error naming `what`.
  runUntil(condition, { timeoutNanos = 50e6, what = 'condition' } = {}) {
    const end = this.clock.nanos + timeoutNanos;
    while (!condition()) {
      if (this.clock.nanos >= end || !this.step(end)) {
        this.checkFaults();
        if (condition()) return;
        throw new EmulationTimeout(
          `${what} not reached within ${(timeoutNanos / 1e6).toFixed(3)} ms of emulated time ` +
            `(now ${(this.clock.nanos / 1e6).toFixed(3)} ms, PC 0x${this.mcu.core.PC.toString(16)})`,
        );
      }
    }
    this.checkFaults();
  }

  // Calls `callback` after `nanos` of emulated time.
  after(nanos, callback) {
    const alarm = this.clock.createAlarm(callback);
    alarm.schedule(nanos);
    return alarm;
  }
}

module.exports = {
  Board, EmulationTimeout, EmulatorFault, FLASH_BASE, VECTOR_TABLE, DEFAULT_FLASH_UNIQUE_ID,
};
