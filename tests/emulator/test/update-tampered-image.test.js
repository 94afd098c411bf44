'use strict';
// An image with one byte changed under a genuine signed header: the header passes every check,
// so the node erases and takes the data, but FINISH finds the hash wrong and refuses with 10.
// The header page is never programmed, so the slot is not whole; START is refused, nothing is
// held, and after a watchdog restart the node still runs its old image from its old slot.

const test = require('node:test');
const assert = require('node:assert/strict');
const { OrvaneNode } = require('../lib/node');
const { UpdateRemote } = require('../lib/update-remote');
const { REASON } = require('../lib/update-frames');
const { watchdogRestart } = require('../lib/restart-checks');
const {
  SLOT_A, SLOT_B, PAGE, updateEntries, entryFor, slotState, running, answersOne,
} = require('../lib/update-bench');

const flippedAt = (image, at) => {
  const copy = Buffer.from(image);
  copy[at] ^= 0x01;
  return copy;
};

test('a tampered image byte is caught at FINISH and the slot never becomes whole', () => {
  // Typical flash times keep the transfers short; the watchdog test has the maximum ones.
  const node = new OrvaneNode('Orvane', { board: { flash: { timing: 'typical' } } }).start();
  const { board } = node;
  node.send('4');
  const outputs = node.outputs();
  const edgesFrom = board.edges.length;
  const entry = entryFor(updateEntries('newer'), SLOT_B);
  const size = entry.fields.imageSize;
  // The vector table's first byte, and a byte of the last, short chunk: a node that hashes
  // only whole chunks, or skips the first, lets one through.
  const cases = [
    { what: 'the first byte', at: 0 },
    { what: 'the last byte', at: size - 1 },
  ];
  assert.notEqual(size % PAGE, 0, 'the image ends in a short chunk');

  for (const { what, at } of cases) {
    const journalFrom = board.flash.journal.entries.length;
    const remote = new UpdateRemote(node);
    const hello = remote.hello();
    assert.deepEqual([hello.freeSlotOffset, hello.heldBytes], [SLOT_B, 0], `${what}: nothing held`);
    assert.deepEqual([remote.header(entry.header).name, remote.replies.at(-1).nextOffset],
      ['ACCEPT', 0], `${what}: the genuine header is accepted from the start`);
    remote.sendData(flippedAt(entry.image, at));
    const finish = remote.finish();
    assert.deepEqual([finish.name, finish.reason], ['REFUSED', REASON.IMAGE_HASH_MISMATCH], what);

    const written = board.flash.journal.entries.slice(journalFrom);
    assert.ok(written.some((e) => e.kind === 'page-program'), `${what}: the data was written`);
    assert.deepEqual(written.filter((e) => e.address === SLOT_B && e.kind === 'page-program'), [],
      `${what}: the header page never programmed`);
    assert.ok(Buffer.from(board.mcu.flash.subarray(SLOT_B, SLOT_B + PAGE)).equals(Buffer.alloc(PAGE, 0xff)),
      `${what}: the header page is erased`);
    assert.equal(slotState(board.mcu.flash, SLOT_B).whole, false, `${what}: slot B is not whole`);

    const start = remote.start();
    assert.deepEqual([start.name, start.reason], ['REFUSED', REASON.NO_HEADER_ACCEPTED],
      `${what}: START refused`);
    board.runFor(50e6);
    assert.deepEqual(board.chipResets, [], `${what}: START restarted nothing`);
    // Nothing is held after a hash refusal: DATA needs the header again.
    const data = remote.data(0, entry.image.subarray(0, PAGE));
    assert.deepEqual([data.name, data.reason], ['REFUSED', REASON.NO_HEADER_ACCEPTED], `${what}: DATA`);
    assert.equal(remote.leave().name, 'LEFT');
    answersOne(node);
  }

  assert.deepEqual(node.outputEdges(edgesFrom), [], 'no output touched');
  assert.deepEqual(node.outputs(), outputs);
  watchdogRestart(node);
  answersOne(node);
  const now = running(board);
  assert.deepEqual([now.slot, now.build], [SLOT_A, 'baseline slot A'], 'the old image, from its old slot');
  assert.equal(slotState(board.mcu.flash, SLOT_B).whole, false);
  assert.equal(board.chipResets.length, 1, 'only the watchdog restart the test made');
});
