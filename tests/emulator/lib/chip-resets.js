'use strict';
// RESETS as on silicon: a block held in reset reads 0 and ignores writes (and the access is a
// fault, since no driver means to make one), RESET_DONE shows a block only once it is out of
// reset, and putting a block into reset returns it to its power-on state.
//
// Each block's registers are reached through a gate in the emulator's address map; the model
// behind the gate keeps its identity, so device models holding it (the I2C bus on mcu.i2c[n],
// the serial link on mcu.uart[1], the USB host on mcu.usbCtrl) stay wired through a reset.

const { BasePeripheral } = require('rp2040js');

const RESET = 0x0;
const WDSEL = 0x4;
const RESET_DONE = 0x8;
const ALL_BLOCKS = 0x01ffffff;

// Bit, address-map key (address >>> 14 << 2) and name of each block, as in RESETS.
const BLOCKS = [
  ['ADC', 0, 0x4004c], ['BUSCTRL', 1, 0x40030], ['DMA', 2, 0x50000], ['I2C0', 3, 0x40044],
  ['I2C1', 4, 0x40048], ['IO_BANK0', 5, 0x40014], ['IO_QSPI', 6, 0x40018], ['JTAG', 7, null],
  ['PADS_BANK0', 8, 0x4001c], ['PADS_QSPI', 9, 0x40020], ['PIO0', 10, 0x50200],
  ['PIO1', 11, 0x50300], ['PLL_SYS', 12, 0x40028], ['PLL_USB', 13, 0x4002c], ['PWM', 14, 0x40050],
  ['RTC', 15, 0x4005c], ['SPI0', 16, 0x4003c], ['SPI1', 17, 0x40040], ['SYSCFG', 18, 0x40004],
  ['SYSINFO', 19, 0x40000], ['TBMAN', 20, 0x4006c], ['TIMER', 21, 0x40054],
  ['UART0', 22, 0x40034], ['UART1', 23, 0x40038], ['USBCTRL', 24, 0x50110],
].map(([name, bit, key]) => ({ name, bit, key }));

// Cycles of the block's clock a release takes before RESET_DONE shows it; a few, as on
// silicon, so code that skips the wait touches a block that is not ready.
const RELEASE_NANOS = 100;

// A model's own plain state as built: numbers, booleans, strings, arrays and typed arrays of
// them, and FIFOs. Callbacks (set by whoever wires the model) and alarms are left out, so a
// reset keeps the wiring and only loses the state.
function snapshot(model) {
  const saved = {};
  for (const [key, value] of Object.entries(model)) {
    if (key === 'rp2040' || typeof value === 'function') continue;
    if (value === null || ['number', 'boolean', 'string'].includes(typeof value)) {
      saved[key] = value;
    } else if (ArrayBuffer.isView(value) || (Array.isArray(value) &&
               value.every((item) => item === null || typeof item !== 'object'))) {
      saved[key] = value.slice();
    } else if (value && value.buffer instanceof Uint32Array && 'used' in value) {
      saved[key] = { fifo: true };
    }
  }
  return saved;
}

function restore(model, saved) {
  for (const [key, value] of Object.entries(saved)) {
    if (value && value.fifo) {
      model[key].start = 0;
      model[key].used = 0;
    } else if (ArrayBuffer.isView(value)) {
      model[key].set(value);
    } else if (Array.isArray(value)) {
      model[key] = value.slice();
    } else {
      model[key] = value;
    }
  }
}

class BlockGate extends BasePeripheral {
  constructor(rp2040, block, inner, resets) {
    super(rp2040, block.name);
    this.block = block;
    this.inner = inner;
    this.resets = resets;
  }

  readUint32(offset) {
    if (!this.resets.isOutOfReset(this.block.name)) {
      this.warn(`read at 0x${offset.toString(16)} while ${this.block.name} is held in reset ` +
        '(reads 0)');
      return 0;
    }
    return this.inner.readUint32(offset);
  }

  writeUint32Atomic(offset, value, atomicType) {
    if (!this.resets.isOutOfReset(this.block.name)) {
      this.warn(`write at 0x${offset.toString(16)} while ${this.block.name} is held in reset ` +
        '(ignored)');
      return;
    }
    this.inner.writeUint32Atomic(offset, value, atomicType);
  }
}

class ChipResets extends BasePeripheral {
  constructor(board, innerModels = {}) {
    super(board.mcu, 'RESETS');
    this.board = board;
    const mcu = board.mcu;
    this.blocks = new Map(BLOCKS.map((block) => [block.name, block]));
    this.powerOnHooks = new Map(BLOCKS.map((block) => [block.name, []]));
    for (const block of BLOCKS) {
      if (block.key === null) continue;
      const inner = innerModels[block.name] || mcu.peripherals[block.key];
      block.model = inner;
      block.saved = snapshot(inner);
      mcu.peripherals[block.key] = new BlockGate(mcu, block, inner, this);
    }
    mcu.peripherals[0x4000c] = this;
    this.reset = ALL_BLOCKS;
    this.wdsel = 0;
    this.releasedAt = new Array(32).fill(0);
  }

  // Runs `hook(model)` whenever `blockName` goes into reset, after its plain state is back to
  // power-on; for models with state the generic reset cannot see.
  onPowerOn(blockName, hook) {
    const hooks = this.powerOnHooks.get(blockName);
    if (!hooks) throw new Error(`no block named ${blockName} in RESETS`);
    hooks.push(hook);
  }

  isOutOfReset(name) {
    const block = this.blocks.get(name);
    return (this.reset & (1 << block.bit)) === 0 &&
      this.board.nanos >= this.releasedAt[block.bit];
  }

  get resetDone() {
    let done = 0;
    for (const block of BLOCKS) {
      if (this.isOutOfReset(block.name)) done |= 1 << block.bit;
    }
    return done >>> 0;
  }

  // Chip-level reset: every block back in reset and to power-on state; then the boot ROM
  // releases what it needs.
  resetAll() {
    this.setReset(ALL_BLOCKS);
    this.wdsel = 0;
  }

  // The boot ROM releases its own blocks without waiting for time to pass.
  // Puts blocks into reset as a RESET write setting their bits would.
  holdInReset(names) {
    let value = this.reset;
    for (const name of names) value |= 1 << this.blocks.get(name).bit;
    this.setReset(value);
  }

  releaseAtOnce(names) {
    for (const name of names) {
      const bit = this.blocks.get(name).bit;
      this.reset &= ~(1 << bit);
      this.releasedAt[bit] = this.board.nanos;
    }
    this.board.qspi?.configurationChanged();
  }

  setReset(value) {
    const entering = value & ~this.reset;
    const leaving = this.reset & ~value;
    this.reset = value & ALL_BLOCKS;
    for (const block of BLOCKS) {
      const mask = 1 << block.bit;
      if (leaving & mask) this.releasedAt[block.bit] = this.board.nanos + RELEASE_NANOS;
      if (entering & mask && block.model) {
        restore(block.model, block.saved);
        for (const hook of this.powerOnHooks.get(block.name)) hook(block.model);
      }
    }
    this.board.qspi?.configurationChanged();
  }

  readUint32(offset) {
    switch (offset) {
      case RESET: return this.reset;
      case WDSEL: return this.wdsel;
      case RESET_DONE: return this.resetDone;
      default: return super.readUint32(offset);
    }
  }

  writeUint32(offset, value) {
    switch (offset) {
      case RESET: this.setReset(value >>> 0); break;
      case WDSEL: this.wdsel = value & ALL_BLOCKS; break;
      case RESET_DONE: this.warn('RESET_DONE is read-only'); break;
      default: super.writeUint32(offset, value);
    }
  }
}

module.exports = { ChipResets, BLOCKS, snapshot, restore };
