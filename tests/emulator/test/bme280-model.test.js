'use strict';
// The sensor model must behave as the chip does, or the firmware tests prove nothing: these
// drive it as a bus master would, on the emulator's clock.

const test = require('node:test');
const assert = require('node:assert/strict');
const { RP2040 } = require('rp2040js');
const { Bme280Model, REG } = require('../lib/bme280-model');
const {
  DEFAULT_CALIBRATION, calibrationBlocks, fineTemperature, temperatureCenti, pressureQ24_8,
} = require('../lib/bme280-calibration');

// Just the clock of a board: the model needs nothing else.
function clockOnly() {
  const { clock } = new RP2040();
  return {
    clock,
    get nanos() { return clock.nanos; },
    after(nanos, callback) { const a = clock.createAlarm(callback); a.schedule(nanos); return a; },
    advance(nanos) { clock.tick(nanos); },
  };
}

function writeRegisters(sensor, pairs) {
  sensor.connect(false);
  for (const [register, value] of pairs) {
    sensor.write(register);
    sensor.write(value);
  }
  sensor.stop();
}

function readBurst(sensor, register, length) {
  sensor.connect(false);
  sensor.write(register);
  sensor.connect(true);
  const bytes = Array.from({ length }, () => sensor.read());
  sensor.stop();
  return bytes;
}

const RAW = { adcT: 0x7e8f0, adcP: 0x640b0, adcH: 0x6e54 };
// The model is checked with calibration packed here, not taken from the host build, so these
// tests stand on their own.
const CALIBRATION = calibrationBlocks(DEFAULT_CALIBRATION);
// osrs_t x1, osrs_p x1, normal mode
const CTRL_MEAS_X1_NORMAL = (1 << 5) | (1 << 2) | 0b11;
const SKIPPED = [0x80, 0x00, 0x00, 0x80, 0x00, 0x00, 0x80, 0x00];

function started(pairs) {
  const board = clockOnly();
  const sensor = new Bme280Model(board, { raw: RAW, calibration: CALIBRATION });
  board.advance(2e6); // power-up
  writeRegisters(sensor, pairs);
  return { board, sensor };
}

test('identifies itself and returns its calibration in one auto-incrementing burst', () => {
  const { sensor } = started([]);
  const { block1, block2 } = CALIBRATION;
  assert.deepEqual(readBurst(sensor, REG.ID, 1), [0x60]);
  assert.deepEqual(readBurst(sensor, REG.CALIB00, 26), [...block1]);
  assert.deepEqual(readBurst(sensor, REG.CALIB26, 7), [...block2]);
});

test('normal mode: data registers hold the reset pattern until the first conversion is done', () => {
  const { board, sensor } = started([[REG.CTRL_HUM, 1], [REG.CTRL_MEAS, CTRL_MEAS_X1_NORMAL]]);
  board.advance(7.9e6); // x1 for all three takes 8 ms
  assert.deepEqual(readBurst(sensor, REG.STATUS, 1), [0x08], 'measuring');
  assert.deepEqual(readBurst(sensor, REG.PRESS_MSB, 8), SKIPPED);
  board.advance(0.2e6);
  assert.deepEqual(readBurst(sensor, REG.STATUS, 1), [0x00]);
  // 16 significant bits at x1: the lowest four bits of the 20-bit codes read 0.
  assert.deepEqual(readBurst(sensor, REG.PRESS_MSB, 8),
    [0x64, 0x0b, 0x00, 0x7e, 0x8f, 0x00, 0x6e, 0x54]);
  sensor.setRaw({ adcT: 0x7f000 });
  board.advance(8.5e6); // one more period: 8 ms conversion + 0.5 ms standby
  assert.deepEqual(readBurst(sensor, REG.TEMP_MSB, 3), [0x7f, 0x00, 0x00]);
  assert.ok(sensor.conversions >= 2);
});

test('a humidity setting takes effect only at the next ctrl_meas write', () => {
  const cases = [
    { name: 'ctrl_hum before ctrl_meas', writes: [[REG.CTRL_HUM, 1], [REG.CTRL_MEAS, CTRL_MEAS_X1_NORMAL]], hum: [0x6e, 0x54] },
    { name: 'ctrl_hum after ctrl_meas', writes: [[REG.CTRL_MEAS, CTRL_MEAS_X1_NORMAL], [REG.CTRL_HUM, 1]], hum: [0x80, 0x00] },
    {
      name: 'ctrl_hum, then ctrl_meas rewritten',
      writes: [[REG.CTRL_MEAS, CTRL_MEAS_X1_NORMAL], [REG.CTRL_HUM, 1], [REG.CTRL_MEAS, CTRL_MEAS_X1_NORMAL]],
      hum: [0x6e, 0x54],
    },
  ];
  for (const { name, writes, hum } of cases) {
    const { board, sensor } = started(writes);
    board.advance(30e6);
    assert.deepEqual(readBurst(sensor, REG.HUM_MSB, 2), hum, name);
    assert.deepEqual(readBurst(sensor, REG.CTRL_HUM, 1), [1], `${name}: ctrl_hum reads back`);
  }
});

test('a burst sees one conversion even when a new one completes during it', () => {
  const { board, sensor } = started([[REG.CTRL_HUM, 1], [REG.CTRL_MEAS, CTRL_MEAS_X1_NORMAL]]);
  board.advance(8.1e6);
  sensor.setRaw({ adcP: 0x50000, adcT: 0x60000 });
  sensor.connect(false);
  sensor.write(REG.PRESS_MSB);
  sensor.connect(true);
  const first = [sensor.read(), sensor.read()];
  board.advance(9e6); // the next conversion lands mid-burst
  const rest = Array.from({ length: 6 }, () => sensor.read());
  sensor.stop();
  assert.deepEqual([...first, ...rest], [0x64, 0x0b, 0x00, 0x7e, 0x8f, 0x00, 0x6e, 0x54]);
  assert.deepEqual(readBurst(sensor, REG.PRESS_MSB, 6), [0x50, 0x00, 0x00, 0x60, 0x00, 0x00]);
});

test('forced mode makes one conversion and goes back to sleep', () => {
  const forced = (1 << 5) | (1 << 2) | 0b01;
  const { board, sensor } = started([[REG.CTRL_MEAS, forced]]);
  board.advance(10e6);
  assert.deepEqual(readBurst(sensor, REG.CTRL_MEAS, 1), [forced & ~0b11]);
  assert.deepEqual(readBurst(sensor, REG.TEMP_MSB, 3), [0x7e, 0x8f, 0x00]);
  board.advance(50e6);
  assert.equal(sensor.conversions, 1);
});

test('config is taken in sleep mode and ignored in normal mode', () => {
  const { sensor } = started([[REG.CONFIG, 0xa0]]);
  assert.deepEqual(readBurst(sensor, REG.CONFIG, 1), [0xa0]);
  writeRegisters(sensor, [[REG.CTRL_MEAS, CTRL_MEAS_X1_NORMAL], [REG.CONFIG, 0x00]]);
  assert.deepEqual(readBurst(sensor, REG.CONFIG, 1), [0xa0]);
});

test('soft reset: only 0xB6 resets, and calibration is copied again for 2 ms', () => {
  const { board, sensor } = started([[REG.CTRL_HUM, 1], [REG.CTRL_MEAS, CTRL_MEAS_X1_NORMAL]]);
  writeRegisters(sensor, [[REG.RESET, 0x00]]);
  assert.deepEqual(readBurst(sensor, REG.CTRL_MEAS, 1), [CTRL_MEAS_X1_NORMAL]);
  board.advance(20e6);
  writeRegisters(sensor, [[REG.RESET, 0xb6]]);
  assert.deepEqual(readBurst(sensor, REG.CTRL_HUM, 3), [0x00, 0x01, 0x00], 'ctrl_hum, im_update, ctrl_meas');
  assert.deepEqual(readBurst(sensor, REG.PRESS_MSB, 8), SKIPPED);
  board.advance(2.1e6);
  assert.deepEqual(readBurst(sensor, REG.STATUS, 1), [0x00]);
  assert.deepEqual(readBurst(sensor, REG.RESET, 1), [0x00]);
});

test('compensation gives the datasheet check values', () => {
  const cal = DEFAULT_CALIBRATION;
  const tFine = fineTemperature(519888, cal);
  assert.equal(tFine, 128422);
  assert.equal(temperatureCenti(tFine), 2508);
  assert.equal(pressureQ24_8(415148, tFine, cal), 25767233);
});

test('humidity calibration words are packed as the chip packs them, signs included', () => {
  const { block2 } = calibrationBlocks({ ...DEFAULT_CALIBRATION, H2: -2, H4: -300, H5: -7, H6: -1 });
  const h2 = (block2[1] << 8) | block2[0];
  const h4 = (((block2[3] << 24) >> 20) | (block2[4] & 0x0f)); // 0xE4 sign-extended
  const h5 = (((block2[5] << 24) >> 20) | (block2[4] >> 4)); // 0xE6 sign-extended
  assert.deepEqual([(h2 << 16) >> 16, h4, h5, (block2[6] << 24) >> 24], [-2, -300, -7, -1]);
});
