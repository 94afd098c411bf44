'use strict';
// VREG_AND_CHIP_RESET as far as start-up reads it: CHIP_RESET says which chip-level reset came
// last (power-on or brown-out, the RUN pin, or the debug port). A watchdog restart is not a
// chip-level reset, so it leaves CHIP_RESET as it was; the watchdog's REASON tells of it.

const { BasePeripheral } = require('rp2040js');

const VREG = 0x00;
const BOD = 0x04;
const CHIP_RESET = 0x08;
const VREG_RESET = 0xb1; // enabled, 1.10 V
const BOD_RESET = 0x91; // enabled, 0.86 V
const HAD = Object.freeze({ 'power-on': 1 << 8, 'run-pin': 1 << 16, debug: 1 << 20 });

class ChipResetCause extends BasePeripheral {
  // `cause`: 'power-on' (the board was just powered), 'run-pin' or 'debug'.
  constructor(board, cause) {
    super(board.mcu, 'VREG_AND_CHIP_RESET');
    if (!(cause in HAD)) throw new Error(`no chip reset named ${cause}`);
    this.chipReset = HAD[cause];
    this.vreg = VREG_RESET;
    this.bod = BOD_RESET;
  }

  // Power came back: the regulator and brown-out detector at their reset values.
  powerOn() {
    this.chipReset = HAD['power-on'];
    this.vreg = VREG_RESET;
    this.bod = BOD_RESET;
  }

  readUint32(offset) {
    switch (offset) {
      case VREG: return this.vreg;
      case BOD: return this.bod;
      case CHIP_RESET: return this.chipReset;
      default: return super.readUint32(offset);
    }
  }

  writeUint32(offset, value) {
    switch (offset) {
      case VREG: this.vreg = value & 0xf3; return;
      case BOD: this.bod = value & 0xf1; return;
      case CHIP_RESET: return; // the flags are read-only; the debugger's flag is not modelled
      default: super.writeUint32(offset, value);
    }
  }
}

module.exports = { ChipResetCause };
