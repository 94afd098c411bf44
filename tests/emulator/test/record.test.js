'use strict';
// "1" on the emulated chip: the record of the profile's layout, exactly, for what the sensor
// model measures, and the same bytes the host build sends for the same sensor registers.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, PROFILES } = require('../lib/node');
const { ABSENT_SENSOR_RECORD, forLayout } = require('../lib/expected-records');
const { hostReply } = require('../lib/oracle');

// Environments are what the sensor is given; the chip reports the nearest codes it has at
// oversampling x1 (pressure in steps of about 2.6 Pa), so the records show those readings:
// 101325 Pa reads 101325.41, 98760 reads 98761.17, 98765.43 reads 98766.36, 50000 reads
// 49999.92, 100000 reads 99998.93; humidity 45.2 reads 45.199 to 45.205.
const ENV = {
  typical: { temperature: 23.46, humidity: 45.2, pressure: 101325 },
  coldSaturatedLow: { temperature: -12.34, humidity: 100, pressure: 98760 },
  coldLow: { temperature: -12.34, humidity: 45.2, pressure: 98765.43 },
  saturated: { temperature: 23.4, humidity: 100, pressure: 101325 },
  slightlyNegative: { temperature: -5.25, humidity: 45.2, pressure: 101325 },
  justBelowZero: { temperature: -0.04, humidity: 0, pressure: 50000 },
  roundsUp: { temperature: 9.96, humidity: 99.96, pressure: 100000 },
};

const FIXED_FIELD_CASES = [
  { env: ENV.typical, before: '26', record: '23.5,45.2,1013,1,0,1' },
  { env: ENV.coldSaturatedLow, before: '', record: '-12.,100., 988,0,0,0' },
  { env: ENV.slightlyNegative, before: '4', record: '-5.3,45.2,1013,0,1,0' },
  { env: ENV.justBelowZero, before: '', record: '-0.0, 0.0, 500,0,0,0' },
  { env: ENV.roundsUp, before: '246', record: '10.0,100.,1000,1,1,1' },
];

const RUN_TOGETHER_CASES = [
  { env: ENV.typical, before: '26', record: '23.545.2101325.4' },
  { env: ENV.coldLow, before: '', record: '-12.45.298766.4' },
  { env: ENV.saturated, before: '', record: '23.4100.101324.4' },
  { env: ENV.justBelowZero, before: '', record: '-0.0 0.049999.9' },
];

const CASES = { FixedFieldsWithOutputs: FIXED_FIELD_CASES, NumbersRunTogether: RUN_TOGETHER_CASES };

// Deterministic pseudo-random bytes, so a failure can be replayed.
function randomBytes(seed) {
  let state = seed >>> 0;
  return (count) => Array.from({ length: count }, () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) & 0xff;
  });
}

// A sensor with arbitrary calibration and readings, as a failing or counterfeit chip could
// report: the arithmetic on the chip must still match the host's, wrap for wrap.
function arbitrarySensorRegisters(seed, overrides = {}) {
  const next = randomBytes(seed);
  const image = new Uint8Array(256);
  image.set(next(26), 0x88);
  image.set(next(7), 0xe1);
  const [p, t, h] = [next(3), next(3), next(2)];
  // At oversampling x1 the lowest four bits of pressure and temperature read 0.
  image.set([p[0], p[1], p[2] & 0xf0, t[0], t[1], t[2] & 0xf0, h[0], h[1]], 0xf7);
  for (const [register, value] of Object.entries(overrides)) image[Number(register)] = value;
  return image;
}

// Runs a little past the reply to be sure nothing follows it.
function settle(node) {
  node.board.runFor(3e6);
}

for (const [name, profile] of Object.entries(PROFILES)) {
  const cases = forLayout(CASES, profile);
  const absentSensorRecord = forLayout(ABSENT_SENSOR_RECORD, profile);

  test(`${name}: "1" is answered with exactly the record, for the outputs as they are`, () => {
    for (const { env, before, record } of cases) {
      const node = new OrvaneNode(name, { environment: env }).start();
      if (before) node.send(before);
      const reply = node.request(record.length);
      settle(node);
      assert.equal(node.link.sentText(), reply, `${JSON.stringify(env)}: nothing after the record`);
      assert.equal(reply, record, JSON.stringify(env));
    }
  });

  test(`${name}: same bytes as the host build for the same sensor registers`, () => {
    for (const { env, before } of cases) {
      const node = new OrvaneNode(name, { environment: env }).start();
      const send = `${before}1`;
      node.send(send, 0);
      node.board.runUntil(() => node.link.sent.length >= 15, { what: 'a record' });
      settle(node);
      assert.equal(node.link.sentText(), hostReply(name, node.sensor.registerImage(), { send }));
    }
  });

  test(`${name}: same bytes as the host build for arbitrary calibrations and readings`, () => {
    const sensors = [
      ...[1, 2, 3, 4, 5, 6, 7, 8].map((seed) => arbitrarySensorRegisters(seed)),
      arbitrarySensorRegisters(9, { 0x8e: 0, 0x8f: 0 }), // dig_P1 = 0: the pressure guard
      arbitrarySensorRegisters(10, { 0xfa: 0xff, 0xfb: 0xff, 0xfc: 0xf0 }), // hottest code
      arbitrarySensorRegisters(11, { 0xfa: 0, 0xfb: 0, 0xfc: 0, 0xf7: 0, 0xf8: 0, 0xf9: 0 }),
    ];
    for (const registers of sensors) {
      const node = new OrvaneNode(name);
      node.sensor.copyRegisters(registers);
      node.start();
      node.send('1', 0);
      node.board.runUntil(() => node.link.sent.length >= 12, { what: 'a record' });
      settle(node);
      const image = node.sensor.registerImage();
      assert.deepEqual(image.subarray(0x88, 0xa2), registers.subarray(0x88, 0xa2));
      assert.equal(node.link.sentText(), hostReply(name, image),
        `registers ${Buffer.from(registers).toString('hex')}`);
    }
  });

  test(`${name}: with no sensor the record is all zeros`, () => {
    const node = new OrvaneNode(name, { sensorPresent: false }).start();
    const reply = node.request(absentSensorRecord.length);
    settle(node);
    assert.equal(node.link.sentText(), absentSensorRecord);
    assert.equal(reply, hostReply(name, new Uint8Array(256), { sensorPresent: false }));
  });

  test(`${name}: two "1" in a row give two whole records, one after the other`, () => {
    const { env, record } = cases[1];
    const node = new OrvaneNode(name, { environment: env }).start();
    node.send('11', 0);
    node.board.runUntil(() => node.link.sent.length >= 2 * record.length, { what: 'two records' });
    settle(node);
    assert.equal(node.link.sentText(), record + record);
    // The second is built after the first has gone out: its bus reads come later.
    const firstEnd = node.link.sent[record.length - 1].nanos;
    const readsAfter = node.bus.transactions.filter((t) => t.startNanos > firstEnd);
    assert.ok(readsAfter.length >= 1, 'second record read the sensor again');
  });

  test(`${name}: the record follows the sensor as the environment changes`, () => {
    const node = new OrvaneNode(name, { environment: cases[0].env }).start();
    node.setEnvironment(cases[1].env);
    node.board.runFor(20e6); // the next conversions pick it up
    assert.equal(node.request(cases[1].record.length), cases[1].record);
  });

  test(`${name}: with the link down a "1" sends nothing and the node carries on`, () => {
    const { env, record } = cases[1];
    const node = new OrvaneNode(name, { environment: env }).start();
    // The client goes away just as its "1" arrives, before the reply is sent.
    const arrives = node.link.send('1');
    node.board.after(arrives - node.board.nanos, () => node.link.setConnected(false));
    node.board.runFor(arrives - node.board.nanos + 10e6);
    assert.ok(node.bus.transactions.at(-1).startNanos > arrives, 'the sensor was read');
    assert.equal(node.link.sent.length, 0, 'nothing sent');
    node.link.setConnected(true);
    node.send('4');
    assert.equal(node.outputs()[1], true, 'still switching outputs');
    // Output 2 on: the fixed-field record shows it, the other does not show outputs at all.
    const withOutput2 = profile.layout === 'FixedFieldsWithOutputs' ? `${record.slice(0, 17)}1,0` : record;
    assert.equal(node.request(record.length), withOutput2);
  });
}
