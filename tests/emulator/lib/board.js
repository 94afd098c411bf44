'use strict';
// One emulated RP2040 running a firmware image, with time that advances as the core runs.
//
// The emulator has no bootrom, so the image is copied into flash and the core started the way
// the bootrom would leave it after the boot block: vector table at 0x10000100, stack pointer
// and reset handler taken from it. Time only moves because we move it: each instruction ticks
// the clock by its cycles at the current system clock, and a core waiting for an interrupt
// skips straight to the next alarm. Device models schedule their own work on the same clock,
// so everything shares one timeline.

const { RP2040, GPIOPinState } = require('rp2040js');
const { readSegments } = require('./elf');
const { installStrictUarts } = require('./pl011-uart');

const FLASH_BASE = 0x10000000;
const PADS_BANK0_GPIO0 = 0x4001c004;
// PADS_BANK0 GPIOn at reset on silicon: input enabled, 4 mA, pull-down, Schmitt trigger.
const SILICON_PAD_RESET = 0x56;
const VECTOR_TABLE = 0x10000100;
const NANOS_PER_SECOND = 1e9;

class EmulationTimeout extends Error {}

function isDriven(state) {
  return state === GPIOPinState.Low || state === GPIOPinState.High;
}

class Board {
  constructor(imagePath) {
    this.mcu = new RP2040();
    installStrictUarts(this.mcu);
    this.clock = this.mcu.clock;
    // The emulator's notes on registers it does not model, kept for a failing test to show.
    this.emulatorNotes = [];
    const note = (level) => (component, message) =>
      this.emulatorNotes.push(`${level} [${component}] ${message}`);
    this.mcu.logger = {
      debug() {}, info() {}, warn: note('warn'),
      error: (component, message) => {
        note('error')(component, message);
        console.error(`emulator: [${component}] ${message}`);
      },
    };
    this.imagePath = imagePath;
    this.loadImage(imagePath);
    this.padsAsAfterReset();
    this.startCore();
    // Levels that something outside the chip puts on each pin while the chip does not drive
    // it; undefined means nothing is attached and the pad's pulls decide.
    this.externalLevels = new Array(this.mcu.gpio.length).fill(undefined);
    this.edges = [];
    this.pinListeners = [];
    this.mirrorPads();
  }

  loadImage(imagePath) {
    const { segments } = readSegments(imagePath);
    const flash = this.mcu.flash;
    for (const { address, data } of segments) {
      const offset = address - FLASH_BASE;
      if (offset < 0 || offset + data.length > flash.length) {
        // RAM-only segments with file contents would need a loader; our images copy from flash.
        throw new Error(
          `${imagePath}: segment at 0x${address.toString(16)} lies outside flash`,
        );
      }
      flash.set(data, offset);
    }
  }

  // The emulator's pads start differently from the chip's; firmware may rely on the chip's.
  padsAsAfterReset() {
    for (let i = 0; i < this.mcu.gpio.length; i++) {
      this.mcu.writeUint32(PADS_BANK0_GPIO0 + 4 * i, SILICON_PAD_RESET);
    }
  }

  startCore() {
    const core = this.mcu.core;
    const table = VECTOR_TABLE - FLASH_BASE;
    const view = this.mcu.flashView;
    core.VTOR = VECTOR_TABLE;
    core.SP = view.getUint32(table, true);
    core.PC = view.getUint32(table + 4, true) & ~1;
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

  get cycles() {
    return this.mcu.core.cycles;
  }

  // Runs one instruction, or, while the core waits for an interrupt, jumps to the next alarm
  // (but not past `limitNanos`): an interrupt raised by that alarm ends the wait. Returns
  // false when the core sleeps with nothing left to wake it (time then jumps to the limit).
  step(limitNanos = Infinity) {
    const { mcu, clock } = this;
    const core = mcu.core;
    if (core.waiting) {
      const toAlarm = clock.nanosToNextAlarm;
      if (toAlarm <= 0) {
        clock.tick(0); // an alarm due right now still fires
        if (!core.waiting) return true;
        if (limitNanos !== Infinity && limitNanos > clock.nanos) clock.tick(limitNanos - clock.nanos);
        return false;
      }
      clock.tick(Math.min(toAlarm, limitNanos - clock.nanos));
      return true;
    }
    const before = core.cycles;
    mcu.step();
    clock.tick(((core.cycles - before) * NANOS_PER_SECOND) / mcu.clkSys);
    return true;
  }

  // Runs for `nanos` of emulated time.
  runFor(nanos) {
    const end = this.clock.nanos + nanos;
    while (this.clock.nanos < end) {
      if (!this.step(end)) break;
    }
  }

  // Runs until `condition()` holds, checking after every instruction. Gives up after
  // `timeoutNanos` of emulated time with an error naming `what`.
  runUntil(condition, { timeoutNanos = 50e6, what = 'condition' } = {}) {
    const end = this.clock.nanos + timeoutNanos;
    while (!condition()) {
      if (this.clock.nanos >= end || !this.step(end)) {
        if (condition()) return;
        throw new EmulationTimeout(
          `${what} not reached within ${(timeoutNanos / 1e6).toFixed(3)} ms of emulated time ` +
            `(now ${(this.clock.nanos / 1e6).toFixed(3)} ms, PC 0x${this.mcu.core.PC.toString(16)})`,
        );
      }
    }
  }

  // Calls `callback` after `nanos` of emulated time.
  after(nanos, callback) {
    const alarm = this.clock.createAlarm(callback);
    alarm.schedule(nanos);
    return alarm;
  }
}

module.exports = { Board, EmulationTimeout, FLASH_BASE, VECTOR_TABLE };
