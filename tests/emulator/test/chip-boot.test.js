'use strict';
// The chip as the harness boots and holds it: the boot ROM's flash boot and function table,
// RESETS, the clock sources, the watchdog tick under the timer, and faults failing the run.
// Most of these look at the chip before the firmware has run an instruction, so the harness
// itself is what is checked; the last ones show what it makes of the images.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Board, EmulatorFault } = require('../lib/board');
const { readUf2, Uf2Error, RP2040_FAMILY_ID } = require('../lib/uf2');
const { crc32Boot, BOOT2_SRAM, code } = require('../lib/boot-rom');
const { imagePath } = require('../lib/profiles');

const RESETS = 0x4000c000;
const RESET_DONE = RESETS + 0x8;
const CLEAR = 0x3000;
const BIT = { IO_QSPI: 1 << 6, PADS_QSPI: 1 << 9, PLL_SYS: 1 << 12, SYSINFO: 1 << 19,
  TIMER: 1 << 21, UART0: 1 << 22, USBCTRL: 1 << 24 };
const ALL_BLOCKS = 0x01ffffff;
const TIMERAWL = 0x40054028;
const WATCHDOG_TICK = 0x4005802c;
const XOSC_CTRL = 0x40024000;
const XOSC_STATUS = 0x40024004;
const XOSC_STARTUP = 0x4002400c;
const PLL_SYS = 0x40028000;
const CLK_SYS_CTRL = 0x4000803c;
const USBCTRL_MAIN_CTRL = 0x50110040;
const IMAGE = imagePath('Orvane');
const UF2 = imagePath('Orvane', 'uf2');

// A board that has not run an instruction; time can still be moved with the clock alone.
function freshBoard(image = IMAGE, options) {
  return new Board(image, options);
}

function release(board, mask) {
  board.mcu.writeUint32(RESETS + CLEAR, mask);
  board.clock.tick(1e3);
}

function withImage(edit, body) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-uf2-'));
  try {
    const file = path.join(dir, 'image.uf2');
    const bytes = Buffer.from(fs.readFileSync(UF2));
    edit(bytes);
    fs.writeFileSync(file, bytes);
    return body(file);
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

test('boot: the sealed boot block is copied to SRAM and entered there, then hands over to the vector table', () => {
  const board = freshBoard();
  const mcu = board.mcu;
  assert.equal(mcu.core.PC, BOOT2_SRAM, 'entered at the boot block in SRAM');
  const block = mcu.flash.subarray(0, 256);
  assert.deepEqual(mcu.sram.subarray(BOOT2_SRAM - 0x20000000, BOOT2_SRAM - 0x20000000 + 256), block);
  assert.equal(crc32Boot(block.subarray(0, 252)), new DataView(block.buffer).getUint32(252, true));
  const resetVector = mcu.flashView.getUint32(0x104, true) & ~1;
  board.runUntil(() => mcu.core.PC === resetVector, { timeoutNanos: 1e6, what: 'the reset vector' });
  assert.equal(mcu.core.VTOR, 0x10000100);
  assert.equal(board.bootRom.usbBoot, null);
});

test('boot: a boot block whose seal does not match is not run; the ROM falls back to USB boot', () => {
  const cases = [
    { what: 'a code byte changed', edit: (uf2) => { uf2[32 + 10] ^= 0x01; } },
    { what: 'the seal changed', edit: (uf2) => { uf2[32 + 252] ^= 0x80; } },
    { what: 'a blank boot block', edit: (uf2) => { uf2.fill(0xff, 32, 32 + 256); } },
  ];
  for (const { what, edit } of cases) {
    withImage(edit, (file) => {
      const board = freshBoard(file);
      board.runFor(20e6);
      assert.equal(board.bootRom.usbBoot?.reason, 'bad boot block seal', what);
      assert.equal(board.cycles, 0, `${what}: no instruction ran`);
      assert.equal(board.mcu.uart[1].enabled, false, what);
    });
  }
});

test('UF2: a file the USB boot loader would refuse is refused', () => {
  const block = (edit) => withImage((uf2) => edit(new DataView(uf2.buffer, uf2.byteOffset)), readUf2);
  const cases = [
    { what: 'bad start magic', edit: (v) => v.setUint32(0, 0, true), error: /bad magic/ },
    { what: 'bad end magic', edit: (v) => v.setUint32(508, 0, true), error: /bad magic/ },
    { what: 'another family', edit: (v) => v.setUint32(28, RP2040_FAMILY_ID ^ 1, true), error: /family/ },
    { what: 'outside flash', edit: (v) => v.setUint32(12, 0x20000000, true), error: /outside/ },
    { what: 'renumbered', edit: (v) => v.setUint32(20, 5, true), error: /numbered/ },
    { what: 'short payload', edit: (v) => v.setUint32(16, 128, true), error: /256-byte/ },
  ];
  for (const { what, edit, error } of cases) {
    assert.throws(() => block(edit), (e) => e instanceof Uf2Error && error.test(e.message), what);
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-uf2-'));
  const cut = path.join(dir, 'cut.uf2');
  fs.writeFileSync(cut, fs.readFileSync(UF2).subarray(0, 700));
  assert.throws(() => readUf2(cut), /whole number of UF2 blocks/);
  fs.rmSync(dir, { recursive: true, force: true });
});

test('boot ROM: the header and function table are found as the datasheet describes them', () => {
  const board = freshBoard();
  const mcu = board.mcu;
  assert.deepEqual([0x10, 0x11, 0x12].map((a) => mcu.readUint8(a)), [0x4d, 0x75, 0x01]);
  const table = mcu.readUint16(0x14);
  const lookup = mcu.readUint16(0x18);
  assert.equal(lookup & 1, 1, 'rom_table_lookup is a Thumb address');
  const entries = {};
  for (let at = table; mcu.readUint16(at) !== 0; at += 4) {
    entries[mcu.readUint16(at)] = mcu.readUint16(at + 2);
  }
  for (const name of ['UB', 'IF', 'EX', 'FC', 'CX', 'RE', 'RP']) {
    assert.ok(entries[code(name[0], name[1])] & 1, `${name} present as a Thumb address`);
  }
});

test('resets: after boot only the QSPI blocks are out of reset; RESET_DONE follows a release', () => {
  const board = freshBoard();
  const mcu = board.mcu;
  assert.equal(mcu.readUint32(RESETS) >>> 0, ALL_BLOCKS & ~(BIT.IO_QSPI | BIT.PADS_QSPI));
  assert.equal(mcu.readUint32(RESET_DONE) >>> 0, BIT.IO_QSPI | BIT.PADS_QSPI);
  mcu.writeUint32(RESETS + CLEAR, BIT.UART0);
  assert.equal(mcu.readUint32(RESET_DONE) & BIT.UART0, 0, 'not done the moment it is released');
  board.clock.tick(1e3);
  assert.equal(mcu.readUint32(RESET_DONE) & BIT.UART0, BIT.UART0);
});

test('resets: a block held in reset reads 0, ignores writes, and the access fails the run', () => {
  const board = freshBoard();
  const mcu = board.mcu;
  assert.equal(mcu.readUint32(0x40000000), 0, 'SYSINFO CHIP_ID in reset');
  mcu.writeUint32(0x40034000 + 0x30, 0x301); // UART0 UARTCR
  release(board, BIT.UART0);
  assert.equal(mcu.readUint32(0x40034030) & 1, 0, 'the write made in reset did not land');
  assert.throws(() => board.runFor(1e3), (e) => e instanceof EmulatorFault &&
    /SYSINFO is held in reset/.test(e.message) && /UART0 is held in reset/.test(e.message));
});

test('resets: a block put back into reset comes out in its power-on state', () => {
  const board = freshBoard();
  const mcu = board.mcu;
  release(board, BIT.UART0);
  mcu.writeUint32(0x40034030, 0x301);
  assert.equal(mcu.uart[0].enabled, true);
  mcu.writeUint32(RESETS + 0x2000, BIT.UART0);
  release(board, BIT.UART0);
  assert.equal(mcu.uart[0].enabled, false);
});

test('clocks: the timer stands still until the watchdog tick runs, then counts at its rate', () => {
  const board = freshBoard();
  const mcu = board.mcu;
  release(board, BIT.TIMER);
  board.clock.tick(1e6);
  assert.equal(mcu.readUint32(TIMERAWL), 0, 'no tick, no time');
  const refHz = board.clockGenerators.refHz; // the ring oscillator at this point
  const cases = [{ cycles: 12, nanos: 2e6 }, { cycles: 6, nanos: 1e6 }];
  for (const { cycles, nanos } of cases) {
    mcu.writeUint32(WATCHDOG_TICK, (1 << 9) | cycles);
    const before = mcu.readUint32(TIMERAWL);
    board.clock.tick(nanos);
    const counted = mcu.readUint32(TIMERAWL) - before;
    assert.ok(Math.abs(counted - (nanos * 1e-9 * refHz) / cycles) <= 1,
      `${cycles} cycles a tick: ${counted} in ${nanos / 1e6} ms`);
  }
  mcu.writeUint32(WATCHDOG_TICK, 12); // enable cleared
  const stopped = mcu.readUint32(TIMERAWL);
  board.clock.tick(1e6);
  assert.equal(mcu.readUint32(TIMERAWL), stopped);
});

test('clocks: the crystal and a PLL take time to come up; using them early fails the run', () => {
  const board = freshBoard();
  const mcu = board.mcu;
  mcu.writeUint32(XOSC_STARTUP, 47);
  mcu.writeUint32(XOSC_CTRL, (0xfab << 12) | 0xaa0);
  assert.equal(mcu.readUint32(XOSC_STATUS) >>> 31, 0, 'not stable at once');
  board.clock.tick((47 * 256 * 1e9) / 12e6 - 1e3);
  assert.equal(mcu.readUint32(XOSC_STATUS) >>> 31, 0, 'not stable before its start-up delay');
  board.clock.tick(2e3);
  assert.equal(mcu.readUint32(XOSC_STATUS) >>> 31, 1);

  release(board, BIT.PLL_SYS);
  mcu.writeUint32(PLL_SYS + 0x8, 133); // FBDIV
  mcu.writeUint32(PLL_SYS + 0x4, 0x08); // VCO and PLL powered, post dividers down
  assert.equal(mcu.readUint32(PLL_SYS) >>> 31, 0, 'not locked at once');
  mcu.writeUint32(CLK_SYS_CTRL, 1); // clk_sys onto the unlocked PLL
  board.clock.tick(100e3);
  assert.equal(mcu.readUint32(PLL_SYS) >>> 31, 1, 'locked after a while');
  assert.throws(() => board.runFor(1e3), /clk_sys switched to PLL_SYS while it is not locked/);
});

test('clocks: the USB controller does not answer without clk_usb at 48 MHz', () => {
  const board = freshBoard();
  release(board, BIT.USBCTRL);
  assert.equal(board.usbClockHz, 0);
  board.mcu.readUint32(USBCTRL_MAIN_CTRL);
  assert.throws(() => board.runFor(1e3), /clk_usb at 0 MHz, not 48/);
});

test('faults: emulator warnings and flash reads without XIP fail the run', () => {
  const cases = [
    { what: 'an unimplemented block', poke: (b) => b.mcu.readUint32(0x40060000), error: /ROSC/ },
    { what: 'an unaligned word', poke: (b) => b.mcu.readUint32(0x20000002), error: /aligned/ },
    { what: 'flash with XIP off', poke: (b) => { b.qspi.exitXip(); }, error: /XIP is unusable/ },
    { what: 'an unknown flash command', poke: (b) => { b.qspi.exitXip(); b.qspi.setSsOverride(2); b.qspi.configurationChanged(); b.mcu.writeUint32(0x18000060, 0xb9); }, error: /flash command 0xb9/ },
  ];
  for (const { what, poke, error } of cases) {
    const board = freshBoard();
    poke(board);
    assert.throws(() => board.runFor(200e3), (e) => e instanceof EmulatorFault && error.test(e.message), what);
  }
});
