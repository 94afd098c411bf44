'use strict';
// The chip against the host build, for the same air: the emulated sensor carries the host
// simulation's calibration and raw codes, and the image sends what the host executable sends.
// The host simulation itself is checked against lib/bme280-calibration.js, an independent
// computation of the same calibration and codes.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, PROFILES } = require('../lib/node');
const { REG } = require('../lib/bme280-model');
const { hostSensorRegisters, hostNodeReply } = require('../lib/host-build');
const { calibrationBlocks, DEFAULT_CALIBRATION, rawCodesFor } = require('../lib/bme280-calibration');

const AIR = [
  { temperature: 23.46, humidity: 45.2, pressure: 101325 },
  { temperature: -12.34, humidity: 100, pressure: 98765.43 },
  { temperature: -0.04, humidity: 0, pressure: 30000 },
  { temperature: 85, humidity: 99.96, pressure: 110000 },
];

function dataCodes(registers) {
  const d = registers.subarray(0xf7, 0xff);
  return {
    adcP: (d[0] << 12) | (d[1] << 4) | (d[2] >> 4),
    adcT: (d[3] << 12) | (d[4] << 4) | (d[5] >> 4),
    adcH: (d[6] << 8) | d[7],
  };
}

test('the host simulation has the example calibration and picks the nearest raw codes', () => {
  const { block1, block2 } = calibrationBlocks(DEFAULT_CALIBRATION);
  for (const air of AIR) {
    const registers = hostSensorRegisters(air);
    assert.deepEqual(registers.subarray(0x88, 0xa2), block1);
    assert.deepEqual(registers.subarray(0xe1, 0xe8), block2);
    const { adcT, adcP, adcH } = rawCodesFor(air);
    assert.deepEqual({ adcT, adcP, adcH }, dataCodes(registers), JSON.stringify(air));
  }
});

test('the emulated sensor measures with the host simulation\'s registers', () => {
  for (const air of AIR) {
    const node = new OrvaneNode('Orvane', { environment: air }).start();
    const host = hostSensorRegisters(air);
    const chip = node.sensor.registerImage();
    for (const [first, end] of [[REG.CALIB00, 0xa2], [REG.CALIB26, 0xe8], [REG.ID, REG.ID + 1],
      [REG.PRESS_MSB, 0xff]]) {
      assert.deepEqual(chip.subarray(first, end), host.subarray(first, end),
        `${JSON.stringify(air)}: registers 0x${first.toString(16)}..`);
    }
  }
});

for (const name of Object.keys(PROFILES)) {
  test(`${name}: the image sends the host executable's record for the same air`, async () => {
    for (const air of AIR) {
      const hostRecord = await hostNodeReply(name, air, '261');
      const node = new OrvaneNode(name);
      node.sensor.copyRegisters(hostSensorRegisters(air));
      node.start();
      node.send('26', 0);
      const record = node.request(hostRecord.length);
      node.board.runFor(3e6);
      assert.ok(hostRecord.length >= 15, `host sent ${JSON.stringify(hostRecord)}`);
      assert.equal(node.link.sentText(), record);
      assert.equal(record, hostRecord, JSON.stringify(air));
    }
  });
}
