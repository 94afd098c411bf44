'use strict';
// A newer image that never confirms itself starts once, on trial; the next reset (the
// watchdog's) goes back to the image that had confirmed itself, and stays there.

const test = require('node:test');
const assert = require('node:assert/strict');
const { Board } = require('../lib/board');
const { OrvaneNode } = require('../lib/node');
const { imagePath } = require('../lib/profiles');
const { crc32 } = require('../lib/update-frames');
const { watchdogRestart } = require('../lib/restart-checks');
const {
  SLOT_B, IMAGE_OFFSET, PAGE, updateEntries, entryFor, running, answersOne,
} = require('../lib/update-bench');

// The flash as an update leaves it just before START: the UF2's slot A, and in slot B an entry
// written whole with install sequence 2, its trial and confirm pages erased.
function installedInSlotB(entry) {
  const flash = Board.flashImageWithUf2(imagePath('Orvane', 'uf2'));
  const page = Buffer.alloc(PAGE, 0xff);
  entry.header.copy(page, 0);
  page.writeUInt32LE(2, 152);
  page.writeUInt32LE(crc32(page.subarray(0, 156)), 156);
  flash.set(page, SLOT_B);
  flash.set(entry.image, SLOT_B + IMAGE_OFFSET);
  return flash;
}

test('an image that never confirms itself rolls back at the next watchdog reset', () => {
  const entry = entryFor(updateEntries('neverConfirms'), SLOT_B);
  const node = new OrvaneNode('Orvane', { board: { flashImage: installedInSlotB(entry) } }).start();
  answersOne(node);
  const trial = running(node.board);
  assert.equal(trial.build, 'neverConfirms slot B', 'the newer slot started first');
  assert.deepEqual([trial.state.tried, trial.state.confirmed], [true, false], 'on trial, unconfirmed');

  for (const restart of [1, 2]) {
    watchdogRestart(node);
    answersOne(node);
    const now = running(node.board);
    assert.equal(now.build, 'baseline slot A', `back on the confirmed image after restart ${restart}`);
    assert.ok(now.state.confirmed);
  }
});
