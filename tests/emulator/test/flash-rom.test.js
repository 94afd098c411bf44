'use strict';
// The boot ROM's flash_range_erase and flash_range_program on a booted chip: what they
// refuse, that they take the part's time on the board's timeline, that the cache must be
// flushed before flash is read again, and power cuts and a watchdog restart landing inside
// them, with the journal rebuilding the flash a cut leaves and a fresh board booting from it.
// The calls are made from JavaScript as SRAM code would make them; no image code runs.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Board, EmulatorFault } = require('../lib/board');
const { imagePath } = require('../lib/profiles');
const { TIMINGS, COMMANDS } = require('../lib/serial-flash');
const { cutContents } = require('../lib/flash-journal');

const IMAGE = imagePath('Orvane');
const RETURN = 0x20030000; // SRAM no code runs from: where each call returns to
const DATA = 0x20020000; // program data in SRAM
const AREA = 0x100000; // 1 MiB in, past the image
const XIP = 0x10000000;
const IO_QSPI_SS_CTRL = 0x4001800c;

function board(options) {
  const b = new Board(IMAGE, options);
  b.mcu.core.PM = true;
  return b;
}

// Calls ROM function `name` as code in SRAM would; returns when it does, the power goes or the
// chip restarts.
function romCall(b, name, args = [], { returnAddress = RETURN } = {}) {
  const core = b.mcu.core;
  const { address } = b.bootRom.functions.find((fn) => fn.name === name);
  const restarts = b.chipResets.length;
  args.forEach((value, i) => { core.registers[i] = value >>> 0; });
  core.LR = returnAddress | 1;
  core.PC = address;
  b.runUntil(() => core.PC === returnAddress || b.poweredOff || b.chipResets.length > restarts,
    { timeoutNanos: 10e9, what: `return from ${name}` });
}

const xipOff = (b) => { romCall(b, 'connect_internal_flash'); romCall(b, 'flash_exit_xip'); };
const xipOn = (b) => { romCall(b, 'flash_flush_cache'); romCall(b, 'flash_enter_cmd_xip'); };
const pattern = (length, seed) => Uint8Array.from({ length }, (_, i) => (i * 29 + seed) & 0xff);

test('ROM flash range: 05h-polled erase and program take the part\'s time; flash reads back through XIP after a flush', () => {
  for (const timing of ['maximum', 'typical']) {
    const b = board({ flash: { timing } });
    const t = TIMINGS[timing];
    b.mcu.sram.set(pattern(512, 1), DATA - 0x20000000);
    xipOff(b);
    const cases = [
      { name: 'flash_range_erase', args: [AREA, 0x11000, 0x10000, COMMANDS.BLOCK_ERASE],
        nanos: t.blockEraseNanos + t.sectorEraseNanos, ops: ['block-erase', 'sector-erase'] },
      { name: 'flash_range_erase', args: [AREA + 0x20000, 0x2000, 0x10000, COMMANDS.BLOCK_ERASE],
        nanos: 2 * t.sectorEraseNanos, ops: ['sector-erase', 'sector-erase'] },
      { name: 'flash_range_program', args: [AREA + 0x100, DATA, 512],
        nanos: 2 * t.pageProgramNanos, ops: ['page-program', 'page-program'] },
    ];
    for (const { name, args, nanos, ops } of cases) {
      const from = b.flash.journal.entries.length;
      const start = b.nanos;
      romCall(b, name, args);
      const spent = b.nanos - start;
      assert.ok(spent >= nanos && spent < nanos + 50e3, `${timing} ${name}: ${spent / 1e6} ms`);
      assert.deepEqual(b.flash.journal.entries.slice(from).map((e) => e.kind), ops);
    }
    const { returnedAt } = b.bootRom.calls.at(-1);
    assert.ok(returnedAt <= b.nanos && b.nanos - returnedAt < 1e3, 'returnedAt: as the stub returns');
    xipOn(b);
    assert.equal(b.mcu.readUint32(XIP + AREA + 0x100), new DataView(pattern(4, 1).buffer).getUint32(0, true));
    assert.equal(b.mcu.readUint32(XIP + AREA + 0x10ffc), 0xffffffff, 'the sector after the block erased');
    b.runFor(1e3);
    assert.deepEqual(b.flash.refused, []);
  }
});

test('ROM flash range: bad arguments and calls silicon would not survive are faults naming the cause', () => {
  const cases = [
    { what: 'erase offset', call: ['flash_range_erase', [AREA + 0x100, 0x1000, 0, 0]], error: /offset 0x100100 is not a multiple of 4096/ },
    { what: 'erase count', call: ['flash_range_erase', [AREA, 0x800, 0, 0]], error: /count 0x800 is not a multiple of 4096/ },
    { what: 'erase past the end', call: ['flash_range_erase', [0x1ff000, 0x2000, 0, 0]], error: /run past the 2 MiB flash/ },
    { what: 'an XIP address as offset', call: ['flash_range_erase', [XIP + AREA, 0x1000, 0, 0]], error: /not from its XIP address/ },
    { what: 'block size', call: ['flash_range_erase', [AREA, 0x10000, 0x8000, 0xd8]], error: /block_size 0x8000 does not match block_cmd 0xd8/ },
    { what: 'program offset', call: ['flash_range_program', [AREA + 0x80, DATA, 256]], error: /offset 0x100080 is not a multiple of 256/ },
    { what: 'program count', call: ['flash_range_program', [AREA, DATA, 100]], error: /count 0x64 is not a multiple of 256/ },
    { what: 'data in flash', call: ['flash_range_program', [AREA, XIP + 0x1000, 256]], error: /data 0x10001000 points into flash/ },
    { what: 'data past SRAM', call: ['flash_range_program', [AREA, 0x20041f80, 256]], error: /is not in SRAM/ },
    { what: 'XIP still on', xipOn: true, call: ['flash_range_erase', [AREA, 0x1000, 0, 0]], error: /XIP is still on.*flash_exit_xip not called/ },
    { what: 'interrupts enabled', unmasked: true, call: ['flash_range_program', [AREA, DATA, 256]], error: /flash_range_program called with interrupts enabled/ },
    { what: 'called from flash', returnAddress: XIP + 0x2000, call: ['flash_range_erase', [AREA, 0x1000, 0, 0]], error: /called from flash \(return address 0x10002000\)/ },
  ];
  for (const { what, call: [name, args], error, xipOn: stayOn, unmasked, returnAddress } of cases) {
    const b = board();
    if (!stayOn) xipOff(b);
    if (unmasked) b.mcu.core.PM = false;
    const before = b.flashImage();
    assert.throws(() => romCall(b, name, args, { returnAddress }),
      (e) => e instanceof EmulatorFault && error.test(e.message), what);
    assert.equal(b.flash.journal.entries.length, what === 'interrupts enabled' ? 1 : 0, what);
    if (what !== 'interrupts enabled') assert.deepEqual(b.flashImage(), before, `${what}: flash untouched`);
  }
});

test('XIP: reading flash while it is busy, or a changed page before the cache is flushed, fails the run', () => {
  const cases = [
    { what: 'busy', run: (b) => {
      b.qspi.transaction([COMMANDS.WRITE_ENABLE]);
      b.qspi.transaction([COMMANDS.SECTOR_ERASE, 0x10, 0, 0]);
      b.mcu.readUint32(XIP + 0x200); // a page the erase does not touch
    }, error: /BUSY with a sector-erase and answers no read/ },
    { what: 'stale', run: (b) => {
      xipOff(b);
      romCall(b, 'flash_range_erase', [AREA, 0x1000, 0, 0]);
      // Chip select back to the SSI by hand and XIP on again, but the cache never flushed.
      b.mcu.writeUint32(IO_QSPI_SS_CTRL, 0);
      romCall(b, 'flash_enter_cmd_xip');
      b.mcu.readUint32(XIP + 0x200); // untouched pages read fine
      b.runFor(1e3);
      b.mcu.readUint32(XIP + AREA + 0x40);
    }, error: /programmed or erased since the XIP cache was last flushed/ },
    { what: 'a store to the window', run: (b) => b.mcu.writeUint32(XIP + AREA, 0), error: /store to the flash window/ },
  ];
  for (const { what, run, error } of cases) {
    const b = board();
    assert.throws(() => { run(b); b.runFor(1e3); }, (e) => e instanceof EmulatorFault && error.test(e.message), what);
  }
  // The uncached alias reads the flash itself.
  const b = board();
  xipOff(b);
  romCall(b, 'flash_range_erase', [AREA, 0x1000, 0, 0]);
  b.mcu.writeUint32(IO_QSPI_SS_CTRL, 0);
  romCall(b, 'flash_enter_cmd_xip');
  assert.equal(b.mcu.readUint32(0x13000000 + AREA), 0xffffffff);
  b.runFor(1e3);
});

// An update in miniature: write a sector of new data over old, then rewrite the boot block.
function update(b) {
  b.mcu.sram.set(pattern(4096, 7), DATA - 0x20000000);
  xipOff(b);
  const steps = [
    ['flash_range_erase', [AREA, 0x1000, 0x10000, COMMANDS.BLOCK_ERASE]],
    ['flash_range_program', [AREA, DATA, 0x300]],
    ['flash_range_erase', [0, 0x1000, 0x10000, COMMANDS.BLOCK_ERASE]],
  ];
  for (const [name, args] of steps) {
    if (b.poweredOff) return;
    romCall(b, name, args);
  }
}

test('power cut: inside a ROM call it leaves the journal\'s undefined region, rebuilt without a rerun; a board boots from it', () => {
  const old = new Board(IMAGE).flashImage();
  old.set(pattern(4096, 200), AREA);
  const reference = board({ flash: { timing: 'typical' }, flashImage: old });
  update(reference);
  const { journal } = reference.flash;
  assert.deepEqual(journal.entries.map((e) => e.kind),
    ['sector-erase', 'page-program', 'page-program', 'page-program', 'sector-erase']);
  for (const [k, variant] of [[0, 'pseudo-random'], [2, 'half-done'], [4, 'pseudo-random'], [4, 'erased']]) {
    const live = board({ flash: { timing: 'typical' }, flashImage: old });
    live.powerCutDuring(k, { fraction: 0.3, variant });
    update(live);
    const label = `${variant} during operation ${k}`;
    assert.ok(live.poweredOff, label);
    assert.equal(live.powerCuts[0].operation, k, label);
    const image = live.flashImage();
    assert.deepEqual(image, journal.imageCutDuring(k, variant), `${label}: the journal rebuilds it`);
    const { address, length } = journal.entries[k];
    assert.deepEqual(image.subarray(address, address + length),
      cutContents(journal.entries[k], variant, 1), label);
    const restarted = new Board(IMAGE, { flashImage: image });
    // Operation 4 erases the boot block: cut there, the chip falls back to USB boot.
    assert.equal(restarted.bootRom.usbBoot?.reason ?? null, k === 4 ? 'bad boot block seal' : null, label);
  }
  // Power back on the same board: the chip starts as from power-on.
  const live = board({ flash: { timing: 'typical' }, flashImage: old });
  live.schedulePowerCut(live.nanos + 10e6, { offNanos: 1e6 });
  update(live);
  assert.equal(live.powerCuts.length, 1);
  live.runFor(2e6);
  assert.equal(live.chipResets.at(-1).reason, 'power-on');
  assert.equal(live.bootRom.usbBoot, null, 'boot block intact: booted from flash');
  assert.equal(live.mcu.readUint32(0x40064008), 1 << 8, 'CHIP_RESET: power-on');
  assert.deepEqual(live.flashImage(), journal.imageCutDuring(0, 'pseudo-random'));
});

test('watchdog: expiring during a long erase restarts the chip and leaves the sector undefined', () => {
  const b = board(); // maximum times: a sector erase takes 400 ms
  const cycles = Math.round(b.clockGenerators.refHz / 1e6);
  const tickNanos = (cycles * 1e9) / b.clockGenerators.refHz;
  b.mcu.writeUint32(0x4005802c, (1 << 9) | cycles); // WATCHDOG_TICK about 1 us
  b.mcu.writeUint32(0x40010008, 0x1fffc); // PSM WDSEL: all but the oscillators
  b.mcu.writeUint32(0x40058004, 2 * 100e3); // LOAD: 100 ms (two decrements a tick)
  b.mcu.writeUint32(0x40058000, 1 << 30); // CTRL.ENABLE
  const before = b.flashImage().subarray(0x1000, 0x2000);
  xipOff(b);
  const start = b.nanos;
  romCall(b, 'flash_range_erase', [0x1000, 0x1000, 0, 0]);
  const [entry] = b.flash.journal.entries;
  assert.equal(b.chipResets.length, 1);
  assert.equal(b.chipResets[0].reason, 'watchdog');
  const after = b.chipResets[0].nanos - start;
  assert.ok(Math.abs(after - 100e3 * tickNanos) < 2 * tickNanos, `restarted ${after / 1e6} ms into the erase`);
  assert.equal(entry.interrupted.cause, 'watchdog');
  const region = b.flashImage().subarray(0x1000, 0x2000);
  assert.deepEqual(region, cutContents(entry, 'pseudo-random', 1));
  assert.notDeepEqual(region, before);
  assert.equal(b.flash.busy, false);
});
