'use strict';
// The flash part on its own, on a hand-moved clock: what program and erase do, what the part
// refuses, how long it stays busy, what a power cut leaves, and that the journal rebuilds the
// flash exactly as a live cut leaves it.

const test = require('node:test');
const assert = require('node:assert/strict');
const {
  SerialFlash, TIMINGS, FLASH_SIZE, COMMANDS: C, STATUS_BUSY, STATUS_WEL,
} = require('../lib/serial-flash');
const { CUT_VARIANTS } = require('../lib/flash-journal');

const ID = new Uint8Array(8);
const address = (at) => [(at >>> 16) & 0xff, (at >>> 8) & 0xff, at & 0xff];

// A part over an erased 2 MiB with `fill` bytes at their offsets.
function part(options = {}, fill = {}) {
  const clock = { nanos: 0 };
  const faults = [];
  const contents = new Uint8Array(FLASH_SIZE).fill(0xff);
  for (const [at, bytes] of Object.entries(fill)) contents.set(bytes, Number(at));
  const flash = new SerialFlash(contents, ID, (m) => faults.push(m), { clock, ...options });
  const send = (...bytes) => {
    flash.select();
    const answer = bytes.map((b) => flash.exchange(b));
    flash.deselect();
    return answer;
  };
  const status = () => send(C.READ_STATUS_1, 0)[1];
  const idle = () => { clock.nanos += flash.busyNanosLeft; };
  const program = (at, data) => { send(C.WRITE_ENABLE); send(C.PAGE_PROGRAM, ...address(at), ...data); idle(); };
  const erase = (command, at) => { send(C.WRITE_ENABLE); send(command, ...address(at)); idle(); };
  return { flash, clock, faults, contents, send, status, idle, program, erase };
}

const pattern = (length, seed) => Uint8Array.from({ length }, (_, i) => (i * 37 + seed) & 0xff);

test('flash part: program only clears bits, wraps in its page, needs WEL; erase sets exactly its sector or block', () => {
  const cases = [
    {
      what: 'program ANDs the data into what is there',
      fill: { 0x1000: [0xf0, 0x3c] },
      run: (p) => p.program(0x1000, [0x0f, 0xff, 0x55]),
      expect: { 0x1000: [0x00, 0x3c, 0x55, 0xff] },
    },
    {
      what: 'program past the page end wraps to its start',
      run: (p) => p.program(0x10fe, [1, 2, 3, 4]),
      expect: { 0x10fc: [0xff, 0xff, 1, 2], 0x1000: [3, 4, 0xff], 0x1100: [0xff] },
    },
    {
      what: 'program without write enable is ignored and refused',
      run: (p) => p.send(C.PAGE_PROGRAM, ...address(0x2000), 0),
      expect: { 0x2000: [0xff] }, refused: /page-program without write enable/,
    },
    {
      what: 'erase without write enable is ignored and refused',
      fill: { 0x3000: [0] },
      run: (p) => p.send(C.SECTOR_ERASE, ...address(0x3000)),
      expect: { 0x3000: [0] }, refused: /sector-erase without write enable/,
    },
    {
      what: 'write disable takes WEL back',
      run: (p) => { p.send(C.WRITE_ENABLE); p.send(C.WRITE_DISABLE); p.send(C.PAGE_PROGRAM, ...address(0), 0); },
      expect: { 0: [0xff] }, refused: /without write enable/,
    },
    {
      what: 'sector erase takes the sector holding the address, low 12 bits ignored',
      fill: { 0x0ffe: pattern(0x1004, 1) },
      run: (p) => p.erase(C.SECTOR_ERASE, 0x1abc),
      expect: { 0x0ffe: [pattern(2, 1)[0], pattern(2, 1)[1], 0xff], 0x1fff: [0xff, pattern(0x1004, 1)[0x1002]] },
    },
    {
      what: 'block erase takes the 64 KiB block holding the address, low 16 bits ignored',
      fill: { 0xffff: [0], 0x10000: [0], 0x1ffff: [0], 0x20000: [0] },
      run: (p) => p.erase(C.BLOCK_ERASE, 0x12345),
      expect: { 0xffff: [0, 0xff], 0x1ffff: [0xff, 0] },
    },
    {
      what: 'erase with chip select rising after the wrong byte count',
      fill: { 0x4000: [0] },
      run: (p) => { p.send(C.WRITE_ENABLE); p.send(C.SECTOR_ERASE, ...address(0x4000), 0); },
      expect: { 0x4000: [0] }, refused: /after 5 bytes, not 4/, endStatus: STATUS_WEL,
    },
    {
      what: 'program with no data byte',
      run: (p) => { p.send(C.WRITE_ENABLE); p.send(C.PAGE_PROGRAM, ...address(0x5000)); },
      expect: { 0x5000: [0xff] }, refused: /after 4 bytes; a page program takes/, endStatus: STATUS_WEL,
    },
    {
      what: 'program with more than a page of data',
      run: (p) => { p.send(C.WRITE_ENABLE); p.send(C.PAGE_PROGRAM, ...address(0x5000), ...new Uint8Array(257)); },
      expect: { 0x5000: [0xff] }, refused: /after 261 bytes/, endStatus: STATUS_WEL,
    },
    {
      what: 'write enable with a byte after it',
      run: (p) => p.send(C.WRITE_ENABLE, 0),
      expect: {}, refused: /after 2 bytes, not 1/,
    },
  ];
  for (const { what, fill = {}, run, expect, refused, endStatus = 0 } of cases) {
    const p = part({}, fill);
    run(p);
    for (const [at, bytes] of Object.entries(expect)) {
      assert.deepEqual([...p.contents.subarray(Number(at), Number(at) + bytes.length)], [...bytes],
        `${what}: at 0x${Number(at).toString(16)}`);
    }
    if (refused) {
      assert.equal(p.flash.refused.length, 1, what);
      assert.match(p.faults.join('; '), refused, what);
    } else {
      assert.deepEqual(p.faults, [], what);
    }
    // An ignored program or erase leaves WEL as it was, as the part does.
    assert.equal(p.status(), endStatus, `${what}: status at the end`);
  }
});

test('flash part: BUSY and WEL last the operation\'s time on the timeline, for each timing', () => {
  const operations = [
    { what: 'page program', time: 'pageProgramNanos', start: (p) => p.send(C.PAGE_PROGRAM, ...address(0x100), 0) },
    { what: 'sector erase', time: 'sectorEraseNanos', start: (p) => p.send(C.SECTOR_ERASE, ...address(0x1000)) },
    { what: 'block erase', time: 'blockEraseNanos', start: (p) => p.send(C.BLOCK_ERASE, ...address(0x10000)) },
  ];
  const timings = [
    { timing: undefined, nanos: TIMINGS.maximum },
    { timing: 'typical', nanos: TIMINGS.typical },
    { timing: { sectorEraseNanos: 1e6 }, nanos: { ...TIMINGS.maximum, sectorEraseNanos: 1e6 } },
  ];
  assert.deepEqual(TIMINGS.maximum, { pageProgramNanos: 3e6, sectorEraseNanos: 400e6, blockEraseNanos: 2e9 });
  assert.deepEqual(TIMINGS.typical, { pageProgramNanos: 0.4e6, sectorEraseNanos: 45e6, blockEraseNanos: 150e6 });
  for (const { timing, nanos } of timings) {
    for (const { what, time, start } of operations) {
      const p = part(timing ? { timing } : {});
      p.clock.nanos = 5e6;
      p.send(C.WRITE_ENABLE);
      assert.equal(p.status(), STATUS_WEL);
      start(p);
      const label = `${what}, ${JSON.stringify(timing)}`;
      assert.equal(p.status(), STATUS_BUSY | STATUS_WEL, label);
      p.clock.nanos = 5e6 + nanos[time] - 1;
      assert.equal(p.status(), STATUS_BUSY | STATUS_WEL, `${label}: busy until its time is up`);
      p.clock.nanos = 5e6 + nanos[time];
      assert.equal(p.status(), 0, `${label}: BUSY and WEL clear as it ends`);
      assert.deepEqual(p.faults, [], label);
    }
  }
});

test('flash part: while BUSY only 05h is answered; anything else is refused and ignored', () => {
  for (const command of [C.READ_DATA, C.WRITE_ENABLE, C.WRITE_DISABLE, C.PAGE_PROGRAM, C.SECTOR_ERASE,
    C.READ_JEDEC_ID, C.READ_UNIQUE_ID]) {
    const p = part({ timing: 'typical' });
    p.send(C.WRITE_ENABLE);
    p.send(C.SECTOR_ERASE, ...address(0));
    p.send(command, ...address(0x8000), 0);
    assert.equal(p.flash.refused.length, 1, `0x${command.toString(16)}`);
    assert.match(p.faults[0], /while the flash is BUSY with a sector-erase/);
    assert.equal(p.status(), STATUS_BUSY | STATUS_WEL, 'the command changed nothing');
    p.idle();
    assert.equal(p.contents[0x8000], 0xff);
  }
});

// Flash with data in two sectors, then four operations over them.
const SCRIPT_FILL = { 0x10000: pattern(0x2000, 3) };
function runScript(p, { cutAt = null, variant } = {}) {
  const starts = [
    () => p.send(C.PAGE_PROGRAM, ...address(0x10100), ...pattern(256, 9)),
    () => p.send(C.SECTOR_ERASE, ...address(0x11000)),
    () => p.send(C.PAGE_PROGRAM, ...address(0x11080), ...pattern(64, 5)),
    () => p.send(C.BLOCK_ERASE, ...address(0x10000)),
  ];
  for (const [k, start] of starts.entries()) {
    p.send(C.WRITE_ENABLE);
    start();
    if (k === cutAt) {
      // Power goes a third of the way through, and with it the rest of the script.
      const { startedAt, endsAt } = p.flash.operation;
      p.clock.nanos += (endsAt - startedAt) / 3;
      assert.equal(p.flash.powerCut({ variant }).index, k);
      return;
    }
    p.idle();
  }
}

test('flash part: a power cut during an operation leaves exactly its region undefined, per variant', () => {
  const reference = part({}, SCRIPT_FILL);
  runScript(reference);
  const { journal } = reference.flash;
  assert.deepEqual(journal.entries.map((e) => [e.kind, e.address, e.length]), [
    ['page-program', 0x10100, 256], ['sector-erase', 0x11000, 4096],
    ['page-program', 0x11000, 256], ['block-erase', 0x10000, 65536],
  ]);
  for (const k of [0, 1]) {
    const before = journal.imageBefore(k);
    const { address: at, length, after } = journal.entries[k];
    const expectations = {
      'pseudo-random': (region) => {
        const fromBefore = region.filter((b, i) => b === before[at + i]).length;
        const fromAfter = region.filter((b, i) => b === after[i]).length;
        assert.ok(fromBefore < length && fromAfter < length, 'neither all old nor all new');
        assert.deepEqual(region, journal.imageCutDuring(k)
          .subarray(at, at + length), 'the same bytes every time');
      },
      erased: (region) => assert.ok(region.every((b) => b === 0xff)),
      zeros: (region) => assert.ok(region.every((b) => b === 0)),
      'half-done': (region) => {
        const half = length / 2;
        assert.deepEqual(region.subarray(0, half), after.subarray(0, half), 'first half done');
        assert.deepEqual(region.subarray(half), before.subarray(at + half, at + length), 'rest as before');
      },
    };
    for (const variant of CUT_VARIANTS) {
      const live = part({}, SCRIPT_FILL);
      runScript(live, { cutAt: k, variant });
      const label = `${variant} during operation ${k}`;
      const image = live.contents.slice(0, FLASH_SIZE);
      expectations[variant](image.subarray(at, at + length));
      const outside = (img) => [img.subarray(0, at), img.subarray(at + length)];
      assert.deepEqual(outside(image), outside(before), `${label}: the rest as it was`);
      assert.deepEqual(image, journal.imageCutDuring(k, variant), `${label}: the journal rebuilds it`);
      assert.equal(live.flash.journal.entries[k].interrupted.variant, variant);
      assert.equal(live.status(), 0, `${label}: the part comes back idle`);
    }
  }
  // After each operation, and a cut while idle.
  const idleCut = part({}, SCRIPT_FILL);
  runScript(idleCut);
  assert.equal(idleCut.flash.powerCut(), null, 'nothing under way');
  assert.deepEqual(idleCut.contents.slice(0, FLASH_SIZE), journal.imageAfter(3));
  let swept = 0;
  let first = null;
  for (const { entry, cutDuring, after } of journal.operations()) {
    assert.deepEqual(after(), journal.imageAfter(entry.index), `after ${entry.index}`);
    assert.deepEqual(cutDuring('zeros'), journal.imageCutDuring(entry.index, 'zeros'), `during ${entry.index}`);
    first = first || after;
    swept++;
  }
  assert.equal(swept, 4);
  assert.throws(() => first(), /images are gone once the loop moved on/);
  assert.throws(() => journal.imageAfter(4), /has 4 operations; none numbered 4/);
  assert.throws(() => journal.imageCutDuring(0, 'garbage'), /no power-cut variant named garbage/);
});
