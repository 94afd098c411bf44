'use strict';
// The boot stage hashes the image it starts after a power-up, and skips that hash after a
// watchdog restart only while the record it left in SRAM vouches for the slot: the stall of
// the hash's flash reads (and the record's count of starts since the last hash) tell which.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode } = require('../lib/node');
const { watchdogRestart } = require('../lib/restart-checks');

const SLOT_A_IMAGE = 0x10011000;
const RECORD = 0x3ffe0; // the last 32 bytes of main SRAM, as an offset into the SRAM array
const STARTS_SINCE_HASH_WORD = 4;

// Emulated nanoseconds from the chip's start to the image's vector table taking over.
function bootStageNanos(board) {
  const from = board.chipResets.at(-1)?.nanos ?? 0;
  board.runUntil(() => board.mcu.core.VTOR === SLOT_A_IMAGE, { timeoutNanos: 1e9, what: 'the image' });
  return board.nanos - from;
}

function startsSinceHash(board) {
  return board.mcu.sramView.getUint32(RECORD + 4 * STARTS_SINCE_HASH_WORD, true);
}

test('a power-up hashes, a watchdog restart does not, a spoilt record or power cut hashes again', () => {
  const node = new OrvaneNode('Orvane');
  const { board } = node;
  const powerUp = bootStageNanos(board);
  assert.equal(startsSinceHash(board), 0, 'hashed at power-up');
  board.runFor(5e6);

  const starts = [];
  for (const restart of [1, 2]) {
    watchdogRestart(node);
    starts.push(bootStageNanos(board));
    assert.equal(startsSinceHash(board), restart, `watchdog restart ${restart}: not hashed`);
    board.runFor(5e6);
  }
  for (const warm of starts) {
    assert.ok(warm * 4 < powerUp, `a warm start (${warm / 1e6} ms) well below a hashed one (${powerUp / 1e6} ms)`);
  }

  board.mcu.sram[RECORD + 9] ^= 0x01; // the slot offset's second byte
  watchdogRestart(node);
  const spoilt = bootStageNanos(board);
  assert.equal(startsSinceHash(board), 0, 'a record failing its CRC: hashed');
  assert.ok(spoilt * 4 > powerUp * 3, 'as slow as at power-up');
  board.runFor(5e6);

  board.powerCut();
  board.powerOn();
  board.step(); // the chip starts as from power-on
  bootStageNanos(board);
  assert.equal(startsSinceHash(board), 0, 'power-up after a cut: hashed, whatever SRAM holds');
});
