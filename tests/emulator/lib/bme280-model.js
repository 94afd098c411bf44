'use strict';
// A BME280 on the I2C bus, register for register: chip id, calibration memory, ctrl_hum that
// takes effect only at the next ctrl_meas write, ctrl_meas and config, status, soft reset,
// forced and normal mode with conversions that take the chip's typical measurement time, and
// burst reads that auto-increment and see one stable set of data registers.
//
// The environment is given as raw codes (what the chip's ADCs would read); a conversion
// copies them into the data registers with the resolution the oversampling gives. Calibration
// and codes for given air come from the host build's simulated chip (copyRegisters), so both
// boards measure the same.

const REG = Object.freeze({
  CALIB00: 0x88, ID: 0xd0, RESET: 0xe0, CALIB26: 0xe1, CTRL_HUM: 0xf2, STATUS: 0xf3,
  CTRL_MEAS: 0xf4, CONFIG: 0xf5, PRESS_MSB: 0xf7, TEMP_MSB: 0xfa, HUM_MSB: 0xfd,
});
const DATA_FIRST = REG.PRESS_MSB;
const DATA_LENGTH = 8; // 0xF7..0xFE
const CALIB_BLOCK1_LENGTH = 26; // 0x88..0xA1
const CALIB_BLOCK2_LENGTH = 7; // 0xE1..0xE7

const BME280_CHIP_ID = 0x60;
const RESET_COMMAND = 0xb6;
const STATUS_MEASURING = 1 << 3;
const STATUS_IM_UPDATE = 1 << 0;
const MODE_MASK = 0x03;
const MODE_SLEEP = 0b00;
const MODE_NORMAL = 0b11;
const NVM_COPY_NANOS = 2e6;

const OVERSAMPLING_FACTOR = [0, 1, 2, 4, 8, 16, 16, 16];
const STANDBY_NANOS = [0.5e6, 62.5e6, 125e6, 250e6, 500e6, 1000e6, 10e6, 20e6];

// After reset and for a skipped measurement: 0x80000 for temperature and pressure, 0x8000
// for humidity.
const SKIPPED_DATA = [0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00];

// Typical measurement time at the given oversampling factors (0 = skipped).
function measurementNanos(osT, osP, osH) {
  let ms = 1;
  if (osT) ms += 2 * osT;
  if (osP) ms += 2 * osP + 0.5;
  if (osH) ms += 2 * osH + 0.5;
  return ms * 1e6;
}

// A 20-bit code with the significant bits that oversampling code `osrs` gives (no filter).
function withResolution(code, osrs) {
  const significantBits = Math.min(16 + (osrs - 1), 20);
  const dropped = 20 - significantBits;
  return (code >> dropped) << dropped;
}

class Bme280Model {
  // `calibration`: the calibration memory, { block1, block2 } (all zero unless given).
  constructor(board, {
    calibration = {
      block1: new Uint8Array(CALIB_BLOCK1_LENGTH), block2: new Uint8Array(CALIB_BLOCK2_LENGTH),
    },
    chipId = BME280_CHIP_ID,
    raw = { adcT: 0x80000, adcP: 0x80000, adcH: 0x8000 },
  } = {}) {
    this.board = board;
    this.chipId = chipId;
    this.present = true;
    this.block1 = Uint8Array.from(calibration.block1);
    this.block2 = Uint8Array.from(calibration.block2);
    this.raw = { ...raw };
    this.writes = []; // every register write: { register, value, mode (before it), nanos }
    this.conversions = 0;
    this.cycleAlarm = board.clock.createAlarm(() => this.conversionDone());
    this.nvmAlarm = board.clock.createAlarm(() => { this.imUpdate = false; });
    this.standbyAlarm = board.clock.createAlarm(() => {
      if (this.mode === MODE_NORMAL && !this.measuring) this.startCycle();
    });
    this.powerOnReset();
    this.pointer = 0;
    this.expectAddress = true;
    this.reading = false;
  }

  // Takes calibration and raw codes from another sensor's registers (256 bytes, 0x00 first),
  // so both measure the same.
  copyRegisters(image) {
    this.block1 = Uint8Array.from(image.subarray(REG.CALIB00, REG.CALIB00 + CALIB_BLOCK1_LENGTH));
    this.block2 = Uint8Array.from(image.subarray(REG.CALIB26, REG.CALIB26 + CALIB_BLOCK2_LENGTH));
    const d = image.subarray(DATA_FIRST, DATA_FIRST + DATA_LENGTH);
    this.setRaw({
      adcP: (d[0] << 12) | (d[1] << 4) | (d[2] >> 4),
      adcT: (d[3] << 12) | (d[4] << 4) | (d[5] >> 4),
      adcH: (d[6] << 8) | d[7],
    });
  }

  // The environment the chip will measure from its next conversion on.
  setRaw(raw) {
    this.raw = { ...this.raw, ...raw };
  }

  powerOnReset() {
    this.ctrlHum = 0;
    this.osrsH = 0; // the humidity setting in force, latched at a ctrl_meas write
    this.ctrlMeas = 0;
    this.config = 0;
    this.data = Uint8Array.from(SKIPPED_DATA);
    this.pendingData = null;
    this.measuring = false;
    this.cycleAlarm.cancel();
    this.standbyAlarm.cancel();
    this.imUpdate = true;
    this.nvmAlarm.schedule(NVM_COPY_NANOS);
  }

  get mode() {
    return this.ctrlMeas & MODE_MASK;
  }

  // What each of the 256 registers reads right now, 0x00 first; all zero while absent.
  registerImage() {
    const image = new Uint8Array(256);
    if (this.present) for (let r = 0; r < 256; r++) image[r] = this.readRegister(r);
    return image;
  }

  // --- bus side -------------------------------------------------------------------------

  answers() {
    return this.present;
  }

  connect(read) {
    this.reading = read;
    this.expectAddress = !read;
  }

  write(value) {
    if (this.expectAddress) {
      this.pointer = value;
    } else {
      this.writeRegister(this.pointer, value);
    }
    // Writes do not auto-increment: register address and data alternate.
    this.expectAddress = !this.expectAddress;
    return true;
  }

  read() {
    const value = this.readRegister(this.pointer);
    this.pointer = (this.pointer + 1) & 0xff;
    return value;
  }

  stop() {
    this.reading = false;
    if (this.pendingData) {
      this.data = this.pendingData;
      this.pendingData = null;
    }
  }

  // --- registers ------------------------------------------------------------------------

  readRegister(register) {
    if (register >= REG.CALIB00 && register < REG.CALIB00 + this.block1.length) {
      return this.block1[register - REG.CALIB00];
    }
    if (register >= REG.CALIB26 && register < REG.CALIB26 + this.block2.length) {
      return this.block2[register - REG.CALIB26];
    }
    if (register >= DATA_FIRST && register < DATA_FIRST + DATA_LENGTH) {
      return this.data[register - DATA_FIRST];
    }
    switch (register) {
      case REG.ID: return this.chipId;
      case REG.CTRL_HUM: return this.ctrlHum;
      case REG.STATUS:
        return (this.measuring ? STATUS_MEASURING : 0) | (this.imUpdate ? STATUS_IM_UPDATE : 0);
      case REG.CTRL_MEAS: return this.ctrlMeas;
      case REG.CONFIG: return this.config;
      default: return 0x00;
    }
  }

  writeRegister(register, value) {
    this.writes.push({ register, value, mode: this.mode, nanos: this.board.nanos });
    switch (register) {
      case REG.RESET:
        if (value === RESET_COMMAND) this.powerOnReset();
        return;
      case REG.CTRL_HUM:
        this.ctrlHum = value & 0x07;
        return;
      case REG.CONFIG:
        // The chip may ignore config writes in normal mode; ours always does.
        if (this.mode !== MODE_NORMAL) this.config = value;
        return;
      case REG.CTRL_MEAS:
        this.writeCtrlMeas(value);
        return;
      default:
        return; // read-only or unused: ignored
    }
  }

  writeCtrlMeas(value) {
    const wasMode = this.mode;
    this.ctrlMeas = value;
    this.osrsH = this.ctrlHum;
    const mode = this.mode;
    if (mode === MODE_SLEEP) {
      this.cycleAlarm.cancel();
      this.standbyAlarm.cancel();
      this.measuring = false;
    } else if (mode !== MODE_NORMAL || wasMode !== MODE_NORMAL) {
      // Forced mode, or normal mode started from sleep: a cycle starts now. In normal mode
      // an already running cycle carries on with the new settings.
      this.startCycle();
    }
  }

  oversampling() {
    return { osrsT: (this.ctrlMeas >> 5) & 0x07, osrsP: (this.ctrlMeas >> 2) & 0x07, osrsH: this.osrsH };
  }

  startCycle() {
    const { osrsT, osrsP, osrsH } = this.oversampling();
    this.measuring = true;
    this.cycleAlarm.schedule(measurementNanos(
      OVERSAMPLING_FACTOR[osrsT], OVERSAMPLING_FACTOR[osrsP], OVERSAMPLING_FACTOR[osrsH]));
  }

  conversionDone() {
    const { osrsT, osrsP, osrsH } = this.oversampling();
    const data = Uint8Array.from(SKIPPED_DATA);
    if (osrsP) put20(data, 0, withResolution(this.raw.adcP, osrsP));
    if (osrsT) put20(data, 3, withResolution(this.raw.adcT, osrsT));
    if (osrsH) { data[6] = (this.raw.adcH >> 8) & 0xff; data[7] = this.raw.adcH & 0xff; }
    // A burst read in progress keeps seeing the previous set until it ends.
    if (this.reading) this.pendingData = data;
    else this.data = data;
    this.conversions += 1;
    this.measuring = false;
    if (this.mode === MODE_NORMAL) {
      this.standbyAlarm.schedule(STANDBY_NANOS[(this.config >> 5) & 0x07]);
    } else {
      this.ctrlMeas &= ~MODE_MASK; // forced: back to sleep by itself
    }
  }
}

function put20(data, at, code) {
  data[at] = (code >> 12) & 0xff;
  data[at + 1] = (code >> 4) & 0xff;
  data[at + 2] = (code & 0x0f) << 4;
}

module.exports = {
  Bme280Model, REG, BME280_CHIP_ID, measurementNanos,
};
