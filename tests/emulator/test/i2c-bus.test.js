'use strict';
// The I2C bus held to silicon's rules on the emulated chip: the SCL timing the image programs,
// the registers the controller takes only while disabled, a controller that cannot be
// disabled while a device holds the bus, and a device left holding SDA low.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode, PROFILES } = require('../lib/node');
const { FirmwareCaller, functionAddress } = require('../lib/firmware-call');
const { DEFAULT_AIR_RECORD, ABSENT_SENSOR_RECORD, forLayout } = require('../lib/expected-records');

const I2C_BASE = [0x40044000, 0x40048000];
const IC_TAR = 0x04;
const IC_SS_SCL_HCNT = 0x14;
const IC_SS_SCL_LCNT = 0x18;
const IC_ENABLE = 0x6c;
const CLK_SYS_HZ = 133e6;


function i2cRegister(node, offset) {
  return I2C_BASE[node.profile.i2c.controller] + offset;
}

// Reprograms the SCL counts from outside, the way the image's begin() does: disabled first.
function programScl(node, hcnt, lcnt) {
  const { mcu } = node.board;
  mcu.writeUint32(i2cRegister(node, IC_ENABLE), 0);
  mcu.writeUint32(i2cRegister(node, IC_SS_SCL_HCNT), hcnt);
  mcu.writeUint32(i2cRegister(node, IC_SS_SCL_LCNT), lcnt);
  mcu.writeUint32(i2cRegister(node, IC_ENABLE), 1);
}

// How long each transfer of the next reply takes on the bus, per bit.
function replyNanosPerBit(node, length) {
  const from = node.bus.transactions.length;
  node.request(length, 100e6);
  const reads = node.bus.transactions.slice(from);
  assert.equal(reads.length, 3, 'three sensor reads');
  return reads.map((t) => (t.endNanos - t.startNanos) / t.bits);
}

for (const [name, profile] of Object.entries(PROFILES)) {
  const record = forLayout(DEFAULT_AIR_RECORD, profile);
  const zeros = forLayout(ABSENT_SENSOR_RECORD, profile);

  test(`${name}: bits take the SCL period the image programs, 10 us in standard mode`, () => {
    const node = new OrvaneNode(name).start();
    const { high, low } = node.bus.sclTiming();
    assert.ok(high >= 4000 && low >= 4700, `high ${high} ns, low ${low} ns`);
    assert.ok(Math.abs(high + low - 10_000) < 10, `period ${high + low} ns`);
    for (const perBit of replyNanosPerBit(node, record.length)) {
      assert.ok(perBit >= 10_000 && perBit < 10_500, `${perBit} ns a bit`);
    }
    // Counts for a 20 us period, still within the standard-mode limits: the same reads take
    // twice as long.
    programScl(node, 1330 - 7 - 7, 1330 - 1);
    for (const perBit of replyNanosPerBit(node, record.length)) {
      assert.ok(perBit >= 20_000 && perBit < 20_500, `${perBit} ns a bit at 50 kHz`);
    }
  });

  test(`${name}: SCL phases shorter than the standard-mode minimums fail the bus`, () => {
    const cases = [
      { what: 'high phase 3.9 us', hcnt: Math.floor(3.9e-6 * CLK_SYS_HZ) - 14, lcnt: 800 },
      { what: 'low phase 4.6 us', hcnt: 700, lcnt: Math.floor(4.6e-6 * CLK_SYS_HZ) - 1 },
      { what: 'both fine, period 9 us', hcnt: 540 - 14, lcnt: 660 - 1 },
    ];
    for (const { what, hcnt, lcnt } of cases) {
      const node = new OrvaneNode(name).start();
      programScl(node, hcnt, lcnt);
      assert.throws(() => node.request(record.length), /break standard mode/, what);
    }
  });

  test(`${name}: IC_TAR and IC_CON writes while the controller is enabled are dropped`, () => {
    const node = new OrvaneNode(name).start();
    node.request(record.length);
    assert.deepEqual(node.bus.ignoredWrites, [], 'the image writes them only while disabled');
    const { mcu } = node.board;
    mcu.writeUint32(i2cRegister(node, IC_TAR), 0x77);
    mcu.writeUint32(i2cRegister(node, 0x00), 0);
    assert.equal(mcu.readUint32(i2cRegister(node, IC_TAR)), node.profile.sensorAddress);
    assert.deepEqual(node.bus.ignoredWrites.map((w) => w.register), ['IC_TAR', 'IC_CON']);
    // Made on purpose here: not the image's doing, so not a note against it.
    const notes = node.board.emulatorNotes;
    notes.splice(0, notes.length, ...notes.filter((n) => !/ignored: controller enabled/.test(n)));
    assert.equal(node.request(record.length), record, "still a master at the sensor's address");
  });

  test(`${name}: a sensor left holding SDA low is clocked free before the bus starts`, () => {
    for (const clocks of [1, 5, 9]) {
      const node = new OrvaneNode(name);
      node.bus.holdSdaLow(clocks);
      node.start();
      // The clocks that freed SDA, then the one the STOP is made in.
      assert.equal(node.bus.sioClocks.length, clocks + 1, `${clocks}: clocks until SDA rose`);
      assert.ok(node.bus.sioStops.length >= 1, `${clocks}: then a STOP`);
      assert.ok(node.bus.sioStops.at(-1) < node.bus.transactions[0].startNanos,
        `${clocks}: all before the first transfer`);
      assert.equal(node.request(record.length), record, `${clocks}: a real record`);
    }
  });

  test(`${name}: a free bus is left alone, and a bus that stays held costs nine clocks`, () => {
    const free = new OrvaneNode(name).start();
    assert.deepEqual(free.bus.sioClocks, []);
    const pins = [free.profile.i2c.sdaPin, free.profile.i2c.sclPin];
    assert.deepEqual(free.board.edges.filter((e) => pins.includes(e.pin)), [], 'no edges');

    const held = new OrvaneNode(name);
    held.bus.holdSdaLow(Infinity);
    // Until the module is set up and a remote has connected; the sensor never converts.
    held.board.runUntil(() => held.link.connected, { timeoutNanos: 11e9, what: 'a remote' });
    assert.equal(held.bus.sioClocks.length, 9 + 1, 'nine, then the STOP');
    assert.equal(held.request(zeros.length, 200e6), zeros, 'serves, with zeros');
  });
}

test('Orvane: a controller that cannot be disabled fails a change of target, sending nothing', () => {
  const node = new OrvaneNode('Orvane').start();
  const write = functionAddress(node.board.imagePath, 'platform::i2c::write(');
  const caller = new FirmwareCaller(node.board);
  const writeTo = (address, bytes) => caller.call(write,
    (data) => [0, address, data, bytes.length], { data: Uint8Array.from(bytes) });
  const TIMEOUT = 5;
  const BUS_ERROR = 4;
  const ADDRESS_NACK = 2;

  // The sensor holds SCL in the middle of a transfer: it times out and the controller, still
  // busy, does not follow the disable.
  node.bus.holdClock();
  assert.equal(writeTo(node.profile.sensorAddress, [0xf5, 0x00]), TIMEOUT);
  const sentBefore = node.bus.transactions.length;
  node.board.after(3e6, () => node.bus.releaseClock());
  assert.equal(writeTo(0x77, [0x00]), BUS_ERROR, 'a clear status, not a transfer to the sensor');
  node.board.runFor(5e6);
  assert.deepEqual(node.bus.ignoredWrites, [], 'IC_TAR never written while enabled');
  const later = node.bus.transactions.slice(sentBefore).flatMap((t) => t.segments);
  assert.deepEqual(later.filter((s) => s.bytes.length > 0), [], 'the bytes for 0x77 went nowhere');

  // Once the bus is free the target changes, and the sensor is read again at its own address.
  assert.equal(writeTo(0x77, [0x00]), ADDRESS_NACK);
  assert.equal(node.bus.transactions.at(-1).segments[0].address, 0x77);
  const record = forLayout(DEFAULT_AIR_RECORD, node.profile);
  assert.equal(node.request(record.length), record);
});
